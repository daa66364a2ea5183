#include "QuickOverlay.h"

#include "platform/WindowLevels.h"
#include "platform/WindowShape.h"

#include <QQmlComponent>
#include <QQmlEngine>

QQmlEngine& QuickOverlay::engine()
{
    // Never destroyed, like the overlays that live for the whole run: their windows go at quit,
    // the engine they were made on stays until the process ends.
    static QQmlEngine* const shared = new QQmlEngine();
    return *shared;
}

QuickOverlay::QuickOverlay(QUrl component, QString name, OverlayFade fade, QObject* parent)
    : QObject(parent), m_componentUrl(std::move(component)), m_name(std::move(name)), m_fadeTiming(std::move(fade)),
      m_fade(this)
{
    m_fade.setPropertyName("opacity");
    connect(&m_fade, &QPropertyAnimation::finished, this, &QuickOverlay::fadeFinished);
}

QuickOverlay::~QuickOverlay()
{
    m_fade.stop();
    delete m_window.data();
}

QQuickWindow* QuickOverlay::ensureWindow(const QVariantMap& initialProperties)
{
    if (m_window)
        return m_window;
    if (!m_component)
        m_component = new QQmlComponent(&engine(), m_componentUrl, this);
    if (!m_component->isReady()) {
        qWarning().noquote() << m_name << "cannot load its window:" << m_component->errors();
        return nullptr;
    }
    QObject* created = m_component->createWithInitialProperties(initialProperties);
    auto* window = qobject_cast<QQuickWindow*>(created);
    if (!window) {
        delete created;
        qWarning().noquote() << m_name << "has no window:" << m_component->errors();
        return nullptr;
    }
    // Before the window is first shown, which is when the window system learns its kind.
    window->setFlags(windowFlags);
    m_window = window;
    return window;
}

void QuickOverlay::releaseWindow()
{
    if (!m_window)
        return;
    m_fade.stop();
    m_fade.setTargetObject(nullptr);
    QQuickWindow* window = m_window.data();
    m_window = nullptr;
    window->hide();
    window->deleteLater();
}

void QuickOverlay::orderFrontFadingIn(int level)
{
    if (!m_window)
        return;
    m_fade.stop();
    m_window->setOpacity(0);
    // Shown without activation: the window accepts no focus and bypasses the window manager.
    WindowLevels::shared().orderFront(*m_window, level);
    animateOpacity(1, m_fadeTiming.in, m_fadeTiming.inCurve);
}

void QuickOverlay::orderFront(int level)
{
    if (!m_window)
        return;
    m_fade.stop();
    m_window->setOpacity(1);
    WindowLevels::shared().orderFront(*m_window, level);
}

void QuickOverlay::fadeOut()
{
    fadeOut(m_fadeTiming.out);
}

void QuickOverlay::fadeOut(std::chrono::milliseconds duration)
{
    if (m_window)
        animateOpacity(0, duration, m_fadeTiming.outCurve);
}

void QuickOverlay::animateOpacity(qreal to, std::chrono::milliseconds duration, const QEasingCurve& curve)
{
    m_fade.stop();
    m_fade.setTargetObject(m_window.data());
    m_fade.setStartValue(m_window->opacity());
    m_fade.setEndValue(to);
    m_fade.setDuration(int(duration.count()));
    m_fade.setEasingCurve(curve);
    m_fade.start();
}

void QuickOverlay::setCompositing(const CompositingWatch* compositing)
{
    disconnect(m_compositingChange);
    m_compositing = compositing;
    if (m_compositing)
        m_compositingChange = connect(m_compositing, &CompositingWatch::compositingChanged, this, [this](bool on) {
            emit compositingChanged(on);
            applyShape();
        });
    emit compositingChanged(isCompositing());
    applyShape();
}

bool QuickOverlay::isCompositing() const
{
    return WindowShape::isCompositing(m_compositing);
}

void QuickOverlay::applyShape()
{
    if (!m_window)
        return;
    if (isCompositing()) {
        // Lifted once: an unchanged mask is not written again at every step of a walk.
        if (!m_window->mask().isEmpty())
            m_window->setMask(QRegion());
        return;
    }
    m_window->setMask(m_shape ? m_shape() : QRegion());
}
