#pragma once

#include "Actuation.h"
#include "TracePillState.h"

#include "design/QuickOverlay.h"
#include "platform/ScreenList.h"

#include <QIcon>
#include <QObject>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class ActuationExecutor;
class CompositingWatch;
class Workspace;

// The pill's timeline.
struct TracePillTiming {
    std::chrono::milliseconds fadeIn{250};
    // How long the pill stays fully shown after its fade-in, before it starts to fade out.
    std::chrono::milliseconds hold{2200};
    std::chrono::milliseconds fadeOut{400};
};

// The short-lived pill that announces an actuation: the application's icon (or a generic symbol)
// and "Opening <name>…", near the bottom of the screen under the mouse. Its window never takes
// focus and lets every click through; it fades in, stays, fades out and is removed. A new pill
// replaces the one on screen, reusing its window while it is visible or fading.
//
// Main thread only.
class ActuationOverlay : public QObject, public TraceAnnouncer {
    Q_OBJECT

public:
    // hidden: no window. showing: window up, fade-out pending. fading: window up, removal pending.
    enum class State { hidden, showing, fading };
    Q_ENUM(State)

    // The icon of the application a name stands for; a null icon when there is none.
    using IconLookup = std::function<QIcon(const QString& appName)>;

    using Timing = TracePillTiming;

    // How far the window's bottom edge sits above the bottom of the screen's visible area.
    static constexpr double bottomInset = 96;

    // The process-wide overlay, created on first use and kept for the whole run. It shows nothing
    // until setNeighbours() has told it the screens.
    static ActuationOverlay& shared();

    // The lookup the application uses: the desktop entry the executor finds for the name, and the
    // workspace's icon for it. Both must outlive the lookup.
    static IconLookup applicationIconLookup(const ActuationExecutor& executor, Workspace& workspace);

    explicit ActuationOverlay(Timing timing = {}, QObject* parent = nullptr);
    ~ActuationOverlay() override;

    // `screens` must outlive the overlay or be replaced first; a null lookup means no icons.
    void setNeighbours(const ScreenList* screens, IconLookup icons);
    // Without a compositing manager the pill drops its shadows and its window takes the capsule's
    // shape; `compositing` must outlive the overlay or be replaced first (null: assumed).
    void setCompositing(const CompositingWatch* compositing);

    // Shows the pill for `appName`, replacing any pill on screen. Returns at once.
    void showTrace(const QString& appName) override;

    State state() const { return m_state; }
    // The pill's window while it exists.
    QQuickWindow* overlayWindow() const { return m_overlay.window(); }
    // What the window shows.
    const TracePillState& pillState() const { return m_pillState; }

signals:
    void stateChanged(ActuationOverlay::State state);

private:
    void fadeOutAndRemove();
    void removeWindow();
    std::optional<ScreenListEntry> screenForTrace() const;
    QString iconSourceFor(const QString& appName);
    void setState(State state);

    Timing m_timing;
    const ScreenList* m_screens = nullptr;
    IconLookup m_icons;

    TracePillState m_pillState;
    // The window is made anew on the first pill after each removal.
    QuickOverlay m_overlay;
    // The id of this overlay's icon with the icons' image provider; empty without an icon.
    QString m_iconId;

    QTimer m_pendingFadeOut;
    QTimer m_pendingRemoval;
    State m_state = State::hidden;
};
