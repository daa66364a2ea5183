#include "QuickOverlayWindowManager.h"

#include "BlueCursorView.h"
#include "CursorOverlayState.h"
#include "OverlayWindow.h"

#include "design/DesignSystem.h"
#include "platform/CompositingWatch.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(QuorlFennet_CompanionPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)

namespace {

const QUrl kWindowUrl(QStringLiteral("qrc:/qt-project.org/imports/QuorlFennet/Companion/CursorOverlayWindow.qml"));
const QUrl kViewUrl(QStringLiteral("qrc:/qt-project.org/imports/QuorlFennet/Companion/BlueCursorView.qml"));

}

QuickOverlayWindowManager::QuickOverlayWindowManager(const ScreenList& screens, QObject* parent)
    : QObject(parent), m_screens(screens)
{
}

QuickOverlayWindowManager::~QuickOverlayWindowManager()
{
    // Animations first, so that none touches a window that is going.
    for (Fade& fade : m_fades)
        fade.group->stop();
    m_fades.clear();
    m_overlayWindows.clear();
}

int QuickOverlayWindowManager::fadingWindowCount() const
{
    int count = 0;
    for (const Fade& fade : m_fades)
        count += int(fade.windows.size());
    return count;
}

bool QuickOverlayWindowManager::loadComponents()
{
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        m_windowComponent = std::make_unique<QQmlComponent>(m_engine.get(), kWindowUrl);
        m_viewComponent = std::make_unique<QQmlComponent>(m_engine.get(), kViewUrl);
    }
    for (QQmlComponent* component : {m_windowComponent.get(), m_viewComponent.get()}) {
        if (!component->isReady()) {
            qWarning() << "QuickOverlayWindowManager: cannot load the overlay:" << component->errors();
            return false;
        }
    }
    return true;
}

void QuickOverlayWindowManager::showOverlay(const QList<ScreenListEntry>& screens, CursorOverlayState& state)
{
    hideOverlay();
    if (screens.isEmpty() || !loadComponents())
        return;
    for (const ScreenListEntry& screen : screens) {
        auto window = std::make_unique<OverlayWindow>(screen, *m_windowComponent);
        if (!window->isValid()) {
            qWarning() << "QuickOverlayWindowManager: the overlay window's root is not a window";
            continue;
        }
        auto view = std::make_unique<BlueCursorView>(screen.frame, m_screens);
        QObject* created = m_viewComponent->createWithInitialProperties(
            {{QStringLiteral("cursorView"), QVariant::fromValue<QObject*>(view.get())},
             {QStringLiteral("overlayState"), QVariant::fromValue<QObject*>(&state)}});
        auto* item = qobject_cast<QQuickItem*>(created);
        if (!item) {
            delete created;
            qWarning() << "QuickOverlayWindowManager: cannot make the cursor view:" << m_viewComponent->errors();
            continue;
        }
        window->setCompositing(m_compositing);
        window->setContent(std::move(view), item);
        window->orderFront();
        m_overlayWindows.push_back(std::move(window));
    }
}

void QuickOverlayWindowManager::setCompositing(const CompositingWatch* compositing)
{
    disconnect(m_compositingChange);
    m_compositing = compositing;
    const auto follow = [this] {
        for (const std::unique_ptr<OverlayWindow>& window : m_overlayWindows)
            window->setCompositing(m_compositing);
        for (const Fade& fade : m_fades)
            for (const std::unique_ptr<OverlayWindow>& window : fade.windows)
                window->setCompositing(m_compositing);
    };
    if (m_compositing)
        m_compositingChange = connect(m_compositing, &CompositingWatch::compositingChanged, this, follow);
    follow();
}

void QuickOverlayWindowManager::hideOverlay()
{
    for (const std::unique_ptr<OverlayWindow>& window : m_overlayWindows) {
        window->orderOut();
        window->removeContent();
    }
    m_overlayWindows.clear();
}

void QuickOverlayWindowManager::fadeOutAndHideOverlay(std::chrono::milliseconds duration)
{
    if (m_overlayWindows.empty())
        return;
    Fade& fade = m_fades.emplace_back();
    fade.windows = std::move(m_overlayWindows);
    m_overlayWindows.clear();
    fade.group = std::make_unique<QParallelAnimationGroup>();
    for (const std::unique_ptr<OverlayWindow>& window : fade.windows) {
        auto* animation = new QPropertyAnimation(window->window(), "opacity", fade.group.get());
        animation->setStartValue(window->window()->opacity());
        animation->setEndValue(0.0);
        animation->setDuration(int(duration.count()));
        animation->setEasingCurve(DS::Motion::easeIn());
    }
    const auto entry = std::prev(m_fades.end());
    // Queued: the group is not destroyed from inside its own signal.
    connect(fade.group.get(), &QParallelAnimationGroup::finished, this,
            [this, entry] { finishFade(entry); }, Qt::QueuedConnection);
    fade.group->start();
}

void QuickOverlayWindowManager::finishFade(std::list<Fade>::iterator fade)
{
    for (const std::unique_ptr<OverlayWindow>& window : fade->windows) {
        window->orderOut();
        window->removeContent();
    }
    m_fades.erase(fade);
    emit fadeFinished();
}
