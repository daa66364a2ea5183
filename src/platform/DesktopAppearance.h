#pragma once

#include <QObject>

#include <optional>

// Whether the desktop is set to a dark appearance (dark panels and windows), followed as the
// user changes it. Main thread only.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Empty while the desktop has told nothing (or tells nothing at all).
    virtual std::optional<bool> prefersDark() const = 0;

signals:
    void appearanceChanged();
};
