#include "ActuationOverlay.h"

#include "ActuationExecutor.h"

#include "design/DesignSystem.h"
#include "platform/DesktopWindowPlacement.h"
#include "platform/WindowLevels.h"
#include "platform/WindowShape.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QScreen>
#include <QtQml/QQmlExtensionPlugin>

#include <cmath>

Q_IMPORT_QML_PLUGIN(QuorlFennet_ActuationPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)

namespace ActuationOverlayDetail {

// Hands the current pill's icon to its view as "image://actuation-trace/<serial>". A new serial for
// every pill keeps the view from showing a cached icon of an earlier one.
class IconImageProvider : public QQuickImageProvider {
public:
    IconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    void setIcon(const QString& id, const QIcon& icon)
    {
        QMutexLocker lock(&m_mutex);
        m_id = id;
        m_icon = icon;
    }

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override
    {
        QMutexLocker lock(&m_mutex);
        if (id != m_id || m_icon.isNull())
            return {};
        const QSize wanted = requestedSize.isValid() ? requestedSize : QSize(88, 88);
        QImage image = m_icon.pixmap(wanted).toImage();
        if (!image.isNull() && image.size() != wanted)
            image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (size)
            *size = image.size();
        return image;
    }

private:
    QMutex m_mutex;
    QString m_id;
    QIcon m_icon;
};

}

namespace {

using ActuationOverlayDetail::IconImageProvider;

const QString kIconProviderId = QStringLiteral("actuation-trace");
const QUrl kWindowUrl(QStringLiteral("qrc:/qt-project.org/imports/QuorlFennet/Actuation/ActuationOverlayWindow.qml"));

}

ActuationOverlay& ActuationOverlay::shared()
{
    // Never destroyed: it lives for the whole run. Its window goes when the application quits, so
    // that no window outlives the GUI.
    static ActuationOverlay* const instance = [] {
        auto* overlay = new ActuationOverlay();
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, overlay, [overlay] {
                overlay->m_pendingFadeOut.stop();
                overlay->m_pendingRemoval.stop();
                overlay->removeWindow();
            });
        return overlay;
    }();
    return *instance;
}

ActuationOverlay::IconLookup ActuationOverlay::applicationIconLookup(const ActuationExecutor& executor,
                                                                     Workspace& workspace)
{
    return [&executor, &workspace](const QString& appName) -> QIcon {
        if (const std::optional<QUrl> entry = executor.applicationURL(appName))
            return workspace.applicationIcon(entry->toLocalFile());
        return {};
    };
}

ActuationOverlay::ActuationOverlay(Timing timing, QObject* parent)
    : QObject(parent), m_timing(timing), m_fade(this)
{
    for (QTimer* timer : {&m_pendingFadeOut, &m_pendingRemoval}) {
        timer->setSingleShot(true);
        // A coarse timer may fire early; the pill's deadlines are never brought forward.
        timer->setTimerType(Qt::PreciseTimer);
    }
    m_pendingFadeOut.setInterval(m_timing.fadeIn + m_timing.hold);
    m_pendingRemoval.setInterval(m_timing.fadeOut);
    connect(&m_pendingFadeOut, &QTimer::timeout, this, &ActuationOverlay::fadeOutAndRemove);
    connect(&m_pendingRemoval, &QTimer::timeout, this, &ActuationOverlay::removeWindow);
    m_fade.setPropertyName("opacity");
}

ActuationOverlay::~ActuationOverlay()
{
    m_fade.stop();
    delete m_overlayWindow.data();
}

void ActuationOverlay::setNeighbours(const ScreenList* screens, IconLookup icons)
{
    m_screens = screens;
    m_icons = std::move(icons);
}

std::optional<ScreenListEntry> ActuationOverlay::screenForTrace() const
{
    if (!m_screens)
        return std::nullopt;
    const QList<ScreenListEntry> screens = m_screens->screens();
    if (screens.isEmpty())
        return std::nullopt;
    const QPointF mouse = m_screens->mouseLocation();
    for (const ScreenListEntry& screen : screens) {
        if (GlobalScreenSpace::frameContains(screen.frame, mouse))
            return screen;
    }
    for (const ScreenListEntry& screen : screens) {
        if (GlobalScreenSpace::isMainScreen(screen))
            return screen;
    }
    return screens.first();
}

void ActuationOverlay::setCompositing(const CompositingWatch* compositing)
{
    disconnect(m_compositingChange);
    m_compositing = compositing;
    if (m_compositing)
        m_compositingChange = connect(m_compositing, &CompositingWatch::compositingChanged, this,
                                      &ActuationOverlay::applyShape);
    applyShape();
}

void ActuationOverlay::applyShape()
{
    if (!m_overlayWindow)
        return;
    m_overlayWindow->setProperty("drawsShadows", WindowShape::isCompositing(m_compositing));
    const QRectF capsule = m_overlayWindow->property("capsuleRect").toRectF();
    WindowShape::cutTo(*m_overlayWindow, m_compositing, WindowShape::roundedRect(capsule, capsule.height() / 2));
}

void ActuationOverlay::showTrace(const QString& appName)
{
    // Without a screen there is no pill, and the one on screen, if any, keeps its own timeline
    // rather than staying up with nothing left to remove it.
    const std::optional<ScreenListEntry> screen = screenForTrace();
    if (!screen)
        return;
    m_pendingFadeOut.stop();
    m_pendingRemoval.stop();

    const QIcon icon = m_icons ? m_icons(appName) : QIcon();

    QQuickWindow* window = m_overlayWindow ? m_overlayWindow.data() : createWindow();
    if (!window)
        return;
    m_overlayWindow = window;

    QString iconSource;
    if (!icon.isNull()) {
        const QString id = QString::number(++m_pillSerial);
        m_iconProvider->setIcon(id, icon);
        iconSource = QStringLiteral("image://") + kIconProviderId + u'/' + id;
    }
    window->setProperty("appName", appName);
    window->setProperty("iconSource", iconSource);

    // The window takes the pill's fitting size; a long name makes it wider, never taller.
    const QSizeF fitting = window->property("fittingSize").toSizeF();
    const QSizeF size(std::ceil(fitting.width()), std::ceil(fitting.height()));
    const QRectF visible = m_screens->visibleFrame(*screen);
    const QRectF globalFrame(QPointF(visible.center().x() - size.width() / 2, visible.top() + bottomInset),
                             size);
    window->setGeometry(QRect(DesktopWindowPlacement::desktopTopLeft(globalFrame), size.toSize()));
    applyShape();

    m_fade.stop();
    window->setOpacity(0);
    // Shown without activation: the window accepts no focus and bypasses the window manager.
    WindowLevels::shared().orderFront(*window, WindowLevels::screenSaver);
    window->update();
    animateOpacity(1, m_timing.fadeIn, DS::Motion::easeOut());

    m_pendingFadeOut.start();
    setState(State::showing);
}

void ActuationOverlay::fadeOutAndRemove()
{
    if (!m_overlayWindow)
        return;
    animateOpacity(0, m_timing.fadeOut, DS::Motion::easeIn());
    m_pendingRemoval.start();
    setState(State::fading);
}

void ActuationOverlay::removeWindow()
{
    if (!m_overlayWindow)
        return;
    m_fade.stop();
    m_fade.setTargetObject(nullptr);
    QQuickWindow* window = m_overlayWindow.data();
    m_overlayWindow = nullptr;
    window->hide();
    window->deleteLater();
    setState(State::hidden);
}

QQuickWindow* ActuationOverlay::createWindow()
{
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        m_iconProvider = new IconImageProvider();
        m_engine->addImageProvider(kIconProviderId, m_iconProvider);
        m_windowComponent = std::make_unique<QQmlComponent>(m_engine.get(), kWindowUrl);
    }
    if (!m_windowComponent->isReady()) {
        qWarning() << "ActuationOverlay: cannot load the pill:" << m_windowComponent->errors();
        return nullptr;
    }
    QObject* created = m_windowComponent->create();
    auto* window = qobject_cast<QQuickWindow*>(created);
    if (!window) {
        delete created;
        qWarning() << "ActuationOverlay: the pill's root is not a window";
        return nullptr;
    }
    return window;
}

void ActuationOverlay::animateOpacity(qreal to, std::chrono::milliseconds duration, const QEasingCurve& curve)
{
    m_fade.stop();
    m_fade.setTargetObject(m_overlayWindow.data());
    m_fade.setStartValue(m_overlayWindow->opacity());
    m_fade.setEndValue(to);
    m_fade.setDuration(int(duration.count()));
    m_fade.setEasingCurve(curve);
    m_fade.start();
}

void ActuationOverlay::setState(State state)
{
    m_state = state;
    emit stateChanged(state);
}
