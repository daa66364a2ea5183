/*
 * Keeps the shown set of windows plus a list of fading sets. showOverlay replaces the shown set.
 * fadeOutAndHideOverlay moves the set into a Fade entry, which counts down its windows'
 * fadeFinished signals; when the count reaches zero, a later turn orders the windows out, erases
 * the entry and emits fadeFinished. A std::list is used, so the iterators captured in the lambdas
 * stay valid as other fades are added or erased.
 */
#include "QuickOverlayWindowManager.h"

#include "OverlayWindow.h"

#include <QtQml/QQmlExtensionPlugin>

// These statically linked QML plugins are imported so the modules the windows load are registered.
Q_IMPORT_QML_PLUGIN(QuorlFennet_CompanionPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)

QuickOverlayWindowManager::QuickOverlayWindowManager(const ScreenList& screens, QObject* parent)
    : QObject(parent), m_screens(screens)
{
}

QuickOverlayWindowManager::~QuickOverlayWindowManager()
{
    // The fading windows first: their ends are not reported while the manager goes.
    for (Fade& fade : m_fades)
        for (const std::unique_ptr<OverlayWindow>& window : fade.windows)
            window->disconnect(this);
    m_fades.clear();
    // The shown set is cleared without orderOut; only the destructors run.
    m_overlayWindows.clear();
}

int QuickOverlayWindowManager::fadingWindowCount() const
{
    int count = 0;
    for (const Fade& fade : m_fades)
        count += int(fade.windows.size());
    return count;
}

void QuickOverlayWindowManager::showOverlay(const QList<ScreenListEntry>& screens, CursorOverlayState& state)
{
    // Hiding first keeps repeated calls from stacking windows. Screens whose component gives no
    // window are skipped.
    hideOverlay();
    for (const ScreenListEntry& screen : screens) {
        auto window = std::make_unique<OverlayWindow>(screen, m_screens, state);
        if (!window->isValid())
            continue;
        window->setCompositing(m_compositing);
        window->orderFront();
        m_overlayWindows.push_back(std::move(window));
    }
}

void QuickOverlayWindowManager::setCompositing(const CompositingWatch* compositing)
{
    m_compositing = compositing;
    for (const std::unique_ptr<OverlayWindow>& window : m_overlayWindows)
        window->setCompositing(m_compositing);
    for (const Fade& fade : m_fades)
        for (const std::unique_ptr<OverlayWindow>& window : fade.windows)
            window->setCompositing(m_compositing);
}

void QuickOverlayWindowManager::hideOverlay()
{
    for (const std::unique_ptr<OverlayWindow>& window : m_overlayWindows)
        window->orderOut();
    m_overlayWindows.clear();
}

void QuickOverlayWindowManager::fadeOutAndHideOverlay(std::chrono::milliseconds duration)
{
    // An empty set starts no fade and emits no fadeFinished.
    if (m_overlayWindows.empty())
        return;
    Fade& fade = m_fades.emplace_back();
    fade.windows = std::move(m_overlayWindows);
    m_overlayWindows.clear();
    // The count equals the number of windows. For example, with two displays the second
    // fadeFinished brings it to zero.
    fade.running = fade.windows.size();
    const auto entry = std::prev(m_fades.end());
    for (const std::unique_ptr<OverlayWindow>& window : fade.windows) {
        connect(window.get(), &OverlayWindow::fadeFinished, this, [this, entry] {
            // Queued: no window is destroyed from inside its own fade's signal.
            if (--entry->running == 0)
                QMetaObject::invokeMethod(this, [this, entry] { finishFade(entry); }, Qt::QueuedConnection);
        });
    }
    // All connections are made before any fade starts.
    for (const std::unique_ptr<OverlayWindow>& window : fade.windows)
        window->fadeOut(duration);
}

void QuickOverlayWindowManager::finishFade(std::list<Fade>::iterator fade)
{
    for (const std::unique_ptr<OverlayWindow>& window : fade->windows)
        window->orderOut();
    // Erasing the entry destroys its windows, so fadeFinished is emitted after they are gone.
    m_fades.erase(fade);
    emit fadeFinished();
}
