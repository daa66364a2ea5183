#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QQuickWindow>
#include <QRegion>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>

class CompositingWatch;
class QQmlComponent;
class QQmlEngine;

// How an overlay's window fades in and out.
struct OverlayFade {
    std::chrono::milliseconds in;
    QEasingCurve inCurve;
    std::chrono::milliseconds out;
    QEasingCurve outCurve;
};

// The common frame of the system's floating overlays: one window made from a QML component on
// the engine that all overlays share, frameless, above everything, click-through and never
// focused, bypassing the window manager (and so on every desktop). It is made on first use with
// the initial properties its component requires, fades in and out, and, where no compositing
// manager blends it with the desktop, takes the shape its owner gives it.
//
// Main thread only.
class QuickOverlay : public QObject {
    Q_OBJECT

public:
    // The window's shape in its own coordinates, for where nothing composites it.
    using Shape = std::function<QRegion()>;

    // Every overlay window's flags.
    static constexpr Qt::WindowFlags windowFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                                   | Qt::WindowTransparentForInput
                                                   | Qt::X11BypassWindowManagerHint
                                                   | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;

    // The QML engine of every overlay in the process, made on first use and kept for the run.
    static QQmlEngine& engine();

    // `component` is the URL of a QML file whose root is a Window; `name` prefixes warnings.
    QuickOverlay(QUrl component, QString name, OverlayFade fade, QObject* parent = nullptr);
    ~QuickOverlay() override;

    // The window, made from the component with `initialProperties` when there is none; null (and
    // a warning) when the component does not load or gives no window.
    QQuickWindow* ensureWindow(const QVariantMap& initialProperties);
    QQuickWindow* window() const { return m_window; }
    // Hides the window and lets it go; the next ensureWindow() makes a new one.
    void releaseWindow();

    // Shows the window at `level` without activating it, from transparent, and fades it in.
    void orderFrontFadingIn(int level);
    // Shows the window at `level` without activating it, at full opacity.
    void orderFront(int level);
    // Fades the window out; it stays shown, transparent, until its owner hides it.
    void fadeOut();
    // The same, over `duration` instead of the overlay's own.
    void fadeOut(std::chrono::milliseconds duration);
    bool isFading() const { return m_fade.state() == QAbstractAnimation::Running; }

    // `compositing` (null: assumed) must outlive the overlay or be replaced first.
    void setCompositing(const CompositingWatch* compositing);
    bool isCompositing() const;
    void setShape(Shape shape) { m_shape = std::move(shape); }
    // Cuts the window to its shape without compositing, or lifts the cut with it.
    void applyShape();

signals:
    // After a fade-in or fade-out has run to its end.
    void fadeFinished();
    // When compositing starts or stops, before the window's shape follows.
    void compositingChanged(bool compositing);

private:
    void animateOpacity(qreal to, std::chrono::milliseconds duration, const QEasingCurve& curve);

    QUrl m_componentUrl;
    QString m_name;
    OverlayFade m_fadeTiming;
    QQmlComponent* m_component = nullptr;
    QPointer<QQuickWindow> m_window;
    QPropertyAnimation m_fade;
    const CompositingWatch* m_compositing = nullptr;
    QMetaObject::Connection m_compositingChange;
    Shape m_shape;
};
