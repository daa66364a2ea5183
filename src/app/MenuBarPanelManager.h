#pragma once

#include "PanelControl.h"

#include "chat/PanelCardState.h"
#include "chat/QuorlFennetChatController.h"
#include "design/DesignSystem.h"
#include "platform/GlobalPointerMonitor.h"
#include "routines/RoutineScheduler.h"
#include "routines/RoutineStore.h"

#include <QMargins>
#include <QObject>
#include <QRectF>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class CompanionPermissions;
class CompositingWatch;
class FloatingPanelHints;
class NotificationCenter;
class PermissionsBannerActions;
class QQuickView;
class ScreenCaptureAccess;
class ScreenChangeObserver;
class ScreenList;
struct ScreenListEntry;
class StatusItem;
class ToolTipSettings;

// The system's permanent presence: the tray item, and the floating chat panel that drops down
// below it. Creates and owns the chat controller, the routine store (over the chat's user defaults)
// and the routine scheduler, which it starts; creates the panel on its first showing and keeps it
// for the whole run. Main thread only.
class MenuBarPanelManager : public QObject, public PanelControl {
    Q_OBJECT
public:
    static constexpr int panelWidth = DS::Panel::width;
    // Also the height used when the panel's content tells none.
    static constexpr int panelHeight = DS::Panel::height;
    // Gap between the tray item's bottom edge and the panel's top edge.
    static constexpr int panelGapBelowItem = 4;
    // Room for the window's shadow around the card; the card alone is the panel's frame. The
    // shadow falls below the card, and the window reaches no higher than the gap under the tray
    // item, so that it never lies over the item (a window manager's frame would take its clicks).
    // The room stops at the edges of the card's screen (a window manager would pull a window that
    // crosses them back in), and there is none without a compositing manager, which alone makes
    // it see-through.
    static constexpr QMargins shadowMargins{20, panelGapBelowItem, 20, 34};
    // The card's corner radius, cut out of the window where nothing blends it with the desktop.
    static constexpr int cardCornerRadius = DS::Panel::cornerRadius;
    // Side of the item where its tray tells nothing of it.
    static constexpr int unknownItemSide = 24;
    static constexpr int showOnLaunchDelayMs = 300;
    static constexpr int clickOutsideHideDelayMs = 300;

    struct Platform {
        std::unique_ptr<StatusItem> statusItem;
        GlobalPointerMonitorFactory& pointerMonitors;
        FloatingPanelHints& panelHints;
        // Asked by the permissions banner's screen-recording button.
        ScreenCaptureAccess& screenCaptureAccess;
        // Where the routine scheduler posts its notifications.
        NotificationCenter& notifications;
        // The screens, their parts that the desktop's bars leave free, and the mouse.
        const ScreenList& screens;
        // Ends the run; QCoreApplication::quit when empty.
        std::function<void()> quit = {};
        // Whether this application is the active one; Qt's application state when empty.
        std::function<bool()> isApplicationActive = {};
        // Whether the panel can draw a see-through shadow; assumed when empty.
        CompositingWatch* compositing = nullptr;
    };

    // `companionManager` is read for its permission flags and handed to the panel's root view.
    MenuBarPanelManager(QuorlFennetChatController::Neighbours chat, CompanionPermissions& companionManager,
                        Platform platform, QObject* parent = nullptr);
    ~MenuBarPanelManager() override;

    void showPanel() override;
    void togglePanel() override;
    void hidePanel() override;
    void showPanelOnLaunch() override;
    QuorlFennetChatController& chatController() override { return *m_chatController; }
    // For the panel's root view.
    RoutineStore& routineStore() const { return *m_routineStore; }
    RoutineScheduler& routineScheduler() const { return *m_routineScheduler; }

    // The panel window once it has been made (never before the first showing).
    QQuickView* panel() const { return m_panel.get(); }
    // The card's frame in the global space; empty before the first showing.
    std::optional<QRectF> panelFrame() const;
    bool isClickOutsideMonitorInstalled() const { return m_clickOutsideMonitor != nullptr; }

    // The root view's file inside the chat views' QML module.
    static QUrl rootViewUrl();

private:
    void createStatusItem();
    void statusItemClicked();
    // Shows the panel while the item's menu is open, and makes it the key window once the menu
    // has closed.
    void showPanelBeneathMenu();
    void statusItemMenuClosed();
    void quitApp();
    void createPanel();
    void positionPanelBelowStatusItem();
    // While the panel shows, places it again as showing it would, once the event loop has taken
    // in the whole burst of changes of the screens or the item's frame; without showing, raising
    // or activating it.
    void scheduleReplace();
    void replacePanel();
    // Desktop coordinates: the item's frame as told or found; else where the item is taken to be
    // (by the last click on it, the bar's reserved strip, or else the top right corner of the
    // screen under the mouse); with `byLastClick` false, as if no click on it had been seen.
    std::optional<QRectF> itemFrame(bool byLastClick) const;
    // itemFrame, where that lies on a screen that exists. Else the item went with its monitor:
    // it is found as if no click on it had been seen, and where that is on no screen either, as
    // if no tray were there.
    std::optional<QRectF> itemFrameOnAScreen() const;
    bool isOnAScreen(const QRectF& desktopRect) const;
    // As if a square item sat in the top right corner of the usable area of the screen under the
    // mouse; empty without screens.
    std::optional<QRectF> itemWhereNoTrayIs() const;
    // The screen that holds the desktop point, else the main screen; empty without screens.
    std::optional<ScreenListEntry> screenHolding(QPointF desktopPoint) const;
    QRectF desktopFrame(const ScreenListEntry& screen) const;
    QRectF desktopUsableArea(const ScreenListEntry& screen) const;
    // Puts the window around the card and tells the root view where the card stands in it;
    // desktop coordinates, with the tray item the card stands by, if any.
    void placeCard(const QRectF& card, const std::optional<QRectF>& item);
    bool isCompositing() const;
    void installClickOutsideMonitor();
    void removeClickOutsideMonitor();
    void handleMouseDownOutside(QPointF mouseLocation);
    void checkClickOutside();
    int fittingHeight() const;

    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<ScreenChangeObserver> m_screenChanges;
    QTimer m_replace;
    // Made before the panel, whose root view binds to it, and gone after it.
    PanelCardState m_cardState;
    std::unique_ptr<QQuickView> m_panel;
    std::unique_ptr<GlobalPointerMonitor> m_clickOutsideMonitor;
    CompanionPermissions& m_companionManager;
    std::unique_ptr<QuorlFennetChatController> m_chatController;
    std::unique_ptr<RoutineStore> m_routineStore;
    std::unique_ptr<RoutineScheduler> m_routineScheduler;
    std::unique_ptr<PermissionsBannerActions> m_bannerActions;
    std::unique_ptr<ToolTipSettings> m_toolTipSettings;
    GlobalPointerMonitorFactory& m_pointerMonitors;
    FloatingPanelHints& m_panelHints;
    const ScreenList& m_screens;
    CompositingWatch* m_compositing;
    // In desktop coordinates, and where it is in the window; valid from the panel's creation on.
    QRectF m_card;
    std::optional<QRectF> m_cardItem;
    QRect m_inputArea;
    // The panel showed while the item's menu was open; it takes the focus when the menu closes.
    bool m_activateWhenMenuCloses = false;
    std::function<void()> m_quit;
    std::function<bool()> m_isApplicationActive;
};
