#pragma once

#include <QString>

// The small status overlay with the walking cat. Repeated calls with the same text are the
// overlay's to absorb.
class CatOverlay {
public:
    virtual ~CatOverlay() = default;
    virtual void show(const QString& text) = 0;
    virtual void hide() = 0;
};
