#pragma once

#include <QObject>

// Whether a compositing manager blends the desktop's windows, followed as one starts or stops.
// Without one, a window's transparent pixels show black: windows that lean on see-through margins
// or corners then cut themselves to what they draw. Main thread only.
class CompositingWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isCompositing() const = 0;

signals:
    void compositingChanged(bool compositing);
};
