#include "ActuationOverlay.h"

#include "ActuationExecutor.h"

#include "design/DesignSystem.h"
#include "platform/DesktopWindowPlacement.h"
#include "platform/WindowLevels.h"
#include "platform/WindowShape.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QtQml/QQmlExtensionPlugin>

#include <cmath>

Q_IMPORT_QML_PLUGIN(QuorlFennet_ActuationPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)

namespace {

const QString kIconProviderId = QStringLiteral("actuation-trace");
const QUrl kWindowUrl(QStringLiteral("qrc:/qt-project.org/imports/QuorlFennet/Actuation/ActuationOverlayWindow.qml"));

// Hands each pill's icon to its view as "image://actuation-trace/<serial>". A new serial for every
// pill keeps the view from showing a cached icon of an earlier one.
class IconImageProvider : public QQuickImageProvider {
public:
    IconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    // The one provider of the overlays' engine, made on first use.
    static IconImageProvider& shared()
    {
        static IconImageProvider* const provider = [] {
            auto* made = new IconImageProvider();
            QuickOverlay::engine().addImageProvider(kIconProviderId, made); // the engine owns it
            return made;
        }();
        return *provider;
    }

    // A new id for `icon`, in place of `previous` (if any).
    QString replace(const QString& previous, const QIcon& icon)
    {
        QMutexLocker lock(&m_mutex);
        m_icons.remove(previous);
        const QString id = QString::number(++m_serial);
        m_icons.insert(id, icon);
        return id;
    }

    void remove(const QString& id)
    {
        QMutexLocker lock(&m_mutex);
        m_icons.remove(id);
    }

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override
    {
        QMutexLocker lock(&m_mutex);
        const QIcon icon = m_icons.value(id);
        if (icon.isNull())
            return {};
        const QSize wanted = requestedSize.isValid() ? requestedSize : QSize(88, 88);
        QImage image = icon.pixmap(wanted).toImage();
        if (!image.isNull() && image.size() != wanted)
            image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (size)
            *size = image.size();
        return image;
    }

private:
    QMutex m_mutex;
    QHash<QString, QIcon> m_icons;
    quint64 m_serial = 0;
};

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
    : QObject(parent), m_timing(timing),
      m_overlay(kWindowUrl, QStringLiteral("ActuationOverlay:"),
                {m_timing.fadeIn, DS::Motion::easeOut(), m_timing.fadeOut, DS::Motion::easeIn()})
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
    // The pill drops its shadows where nothing blends them, and its window takes the capsule's shape.
    connect(&m_overlay, &QuickOverlay::compositingChanged, &m_pillState, &TracePillState::setDrawsShadows);
    m_overlay.setShape([this] {
        const QRectF capsule = m_pillState.capsuleRect();
        return WindowShape::roundedRect(capsule, capsule.height() / 2);
    });
}

ActuationOverlay::~ActuationOverlay()
{
    if (!m_iconId.isEmpty())
        IconImageProvider::shared().remove(m_iconId);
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
    return GlobalScreenSpace::screenHolding(m_screens->screens(), m_screens->mouseLocation(),
                                            [](const ScreenListEntry& screen) { return screen.frame; });
}

void ActuationOverlay::setCompositing(const CompositingWatch* compositing)
{
    m_overlay.setCompositing(compositing);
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

    m_pillState.setIconSource(iconSourceFor(appName));
    m_pillState.setAppName(appName);
    QQuickWindow* window = m_overlay.ensureWindow({{QStringLiteral("overlayState"), QVariant::fromValue<QObject*>(&m_pillState)}});
    if (!window)
        return;

    // The window takes the pill's fitting size; a long name makes it wider, never taller.
    const QSizeF fitting = m_pillState.fittingSize();
    const QSizeF size(std::ceil(fitting.width()), std::ceil(fitting.height()));
    const QRectF visible = m_screens->visibleFrame(*screen);
    const QRectF globalFrame(QPointF(visible.center().x() - size.width() / 2, visible.top() + bottomInset),
                             size);
    window->setGeometry(QRect(DesktopWindowPlacement::desktopTopLeft(globalFrame), size.toSize()));
    m_overlay.applyShape();

    m_overlay.orderFrontFadingIn(WindowLevels::screenSaver);
    window->update();

    m_pendingFadeOut.start();
    setState(State::showing);
}

QString ActuationOverlay::iconSourceFor(const QString& appName)
{
    const QIcon icon = m_icons ? m_icons(appName) : QIcon();
    if (icon.isNull()) {
        if (!m_iconId.isEmpty())
            IconImageProvider::shared().remove(m_iconId);
        m_iconId.clear();
        return {};
    }
    m_iconId = IconImageProvider::shared().replace(m_iconId, icon);
    return QStringLiteral("image://") + kIconProviderId + u'/' + m_iconId;
}

void ActuationOverlay::fadeOutAndRemove()
{
    if (!m_overlay.window())
        return;
    m_overlay.fadeOut();
    m_pendingRemoval.start();
    setState(State::fading);
}

void ActuationOverlay::removeWindow()
{
    if (!m_overlay.window())
        return;
    m_overlay.releaseWindow();
    setState(State::hidden);
}

void ActuationOverlay::setState(State state)
{
    m_state = state;
    emit stateChanged(state);
}
