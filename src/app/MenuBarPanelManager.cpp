/*
 * Runs the tray item and the floating chat panel: a frameless, transparent QQuickView that is made
 * on first show, placed next to the tray item and hidden on a click outside it. The constructor
 * builds the chat controller, routine store and scheduler, plus the helper objects the QML root
 * receives as initial properties. It then starts the scheduler and sets up the tray item. Every
 * placement goes through placeCard, which stores the card rectangle, sizes the window to the card
 * plus a shadow margin when compositing, and updates the card state, the window shape and the
 * input area. Screen changes and tray item moves re-place a visible panel through a zero-delay
 * single-shot timer, and compositing changes re-place an existing one directly.
 */
#include "MenuBarPanelManager.h"

#include "PanelNotifications.h"
#include "PanelPlacement.h"

#include "chat/PermissionsBannerActions.h"
#include "chat/ToolTipSettings.h"

#include "companion/CompanionPermissions.h"
#include "design/SymbolTable.h"
#include "platform/CompositingWatch.h"
#include "platform/DesktopWindowPlacement.h"
#include "platform/FloatingPanelHints.h"
#include "platform/Log.h"
#include "platform/ScreenList.h"
#include "platform/StatusItem.h"
#include "platform/WindowShape.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <utility>

namespace {

const QString kStatusSymbol = QStringLiteral("message.badge.waveform");
const QString kItemDescription = QStringLiteral("Quorl Fennet");
// The symbolic icon installed into the hicolor theme.
const QString kStatusIconName = QStringLiteral("com.quorlfennet.app-symbolic");
const QString kQuitTitle = QStringLiteral("Quit Quorl Fennet");
// Drawn large; the tray scales it to its own size.
constexpr int kStatusImagePixels = 64;

using DesktopWindowPlacement::primaryDesktopGeometry;

}

MenuBarPanelManager::MenuBarPanelManager(QuorlFennetChatController::Neighbours chat,
                                         CompanionPermissions& companionManager, Platform platform,
                                         QObject* parent)
    : QObject(parent)
    , m_statusItem(std::move(platform.statusItem))
    , m_companionManager(companionManager)
    , m_chatController(std::make_unique<QuorlFennetChatController>(chat))
    , m_routineStore(std::make_unique<RoutineStore>(chat.defaults))
    , m_routineScheduler(std::make_unique<RoutineScheduler>(
          *m_routineStore, RoutineScheduler::Neighbours{chat.defaults, chat.http, platform.notifications,
                                                        chat.chatEndpoint, chat.replayPause}))
    , m_bannerActions(std::make_unique<PermissionsBannerActions>(chat.workspace, platform.screenCaptureAccess))
    , m_toolTipSettings(std::make_unique<ToolTipSettings>(chat.defaults))
    , m_pointerMonitors(platform.pointerMonitors)
    , m_panelHints(platform.panelHints)
    , m_screens(platform.screens)
    , m_compositing(platform.compositing)
    , m_quit(std::move(platform.quit))
    , m_isApplicationActive(std::move(platform.isApplicationActive))
{
    // An empty quit or activity callback falls back to quitting the Qt application or reading Qt's
    // application state, so both are always callable later.
    if (!m_quit)
        m_quit = [] { QCoreApplication::quit(); };
    if (!m_isApplicationActive)
        m_isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };

    // The store and the scheduler are made above, right after the chat controller.
    m_routineScheduler->start();

    createStatusItem();

    // With a zero interval and single-shot mode, several screen or tray changes in one turn of the
    // event loop restart the same timer and lead to a single replacePanel.
    m_replace.setSingleShot(true);
    m_replace.setInterval(0);
    connect(&m_replace, &QTimer::timeout, this, &MenuBarPanelManager::replacePanel);
    // The returned handle keeps the screen observation alive; the destructor resets it first.
    m_screenChanges = m_screens.observeChanges([this] { scheduleReplace(); });

    if (m_compositing)
        connect(m_compositing, &CompositingWatch::compositingChanged, this, [this] {
            // Compositing changes the window's size and shape, so the card is placed again at its
            // stored frame and item, without looking up the tray again.
            if (m_panel)
                placeCard(m_card, m_cardItem);
        });

    // Auto connection: a post from another thread arrives through the main event loop.
    connect(&PanelNotifications::instance(), &PanelNotifications::tapselDismissPanel, this,
            [self = QPointer(this)] {
                if (self)
                    self->hidePanel();
            });
}

MenuBarPanelManager::~MenuBarPanelManager()
{
    // The screen observer and the click monitor are ended before the panel is released, so their
    // callbacks can no longer reach it.
    m_screenChanges.reset();
    removeClickOutsideMonitor();
    // The views go before the objects they show.
    m_panel.reset();
}

QUrl MenuBarPanelManager::rootViewUrl()
{
    return QUrl(QStringLiteral("qrc:/qt-project.org/imports/QuorlFennet/Chat/QuorlFennetPanelContainer.qml"));
}

void MenuBarPanelManager::createStatusItem()
{
    // Without a status item the rest of the manager still works. The panel then stays where
    // placeCard last put it, because positioning returns early.
    if (!m_statusItem)
        return;
    // A shape only: the tray draws it in its own foreground colour.
    m_statusItem->setImage(SymbolTable::image(kStatusSymbol, kStatusImagePixels, Qt::black), true);
    m_statusItem->setSymbolicIconName(kStatusIconName);
    m_statusItem->setToolTip(kItemDescription);
    m_statusItem->setClickHandler([self = QPointer(this)] {
        if (self)
            self->statusItemClicked();
    });
    m_statusItem->setMenu({{kQuitTitle, QStringLiteral("q"), [self = QPointer(this)] {
                                if (self)
                                    self->quitApp();
                            }}});
    // A moved tray item re-places a visible panel through the same timer as screen changes.
    m_statusItem->setFrameChangeHandler([self = QPointer(this)] {
        if (self)
            self->scheduleReplace();
    });
    m_statusItem->setMenuClosedHandler([self = QPointer(this)] {
        if (self)
            self->statusItemMenuClosed();
    });
    m_statusItem->show();
    if (!m_statusItem->isInStatusArea())
        Log::line(QStringLiteral("⚠️ Menu bar: no system tray is there — the panel opens at the top right of the "
                                 "screen under the mouse"));
}

void MenuBarPanelManager::statusItemClicked()
{
    // The right click opens the item's menu without reaching here.
    togglePanel();
}

void MenuBarPanelManager::quitApp()
{
    m_quit();
}

void MenuBarPanelManager::showPanel()
{
    // The panel is made on first show, not at construction.
    if (!m_panel)
        createPanel();
    // Placement happens before the panel is shown, so it appears at its final position.
    // prepareToShow runs only when the panel goes from hidden to shown.
    positionPanelBelowStatusItem();
    if (!m_panel->isVisible())
        m_panelHints.prepareToShow(*m_panel, m_inputArea);
    if (m_statusItem && m_statusItem->isMenuOpen()) {
        showPanelBeneathMenu();
    } else {
        m_panel->show();
        m_panel->raise();
        m_panel->requestActivate();
    }
    // The old monitor is removed before a new one is installed, so showing an already visible
    // panel again still leaves exactly one monitor.
    removeClickOutsideMonitor();
    installClickOutsideMonitor();
}

void MenuBarPanelManager::showPanelBeneathMenu()
{
    // The item's menu has the keyboard until it closes: the panel takes no focus that a window
    // manager would give a new window, and the menu goes back above it once it is on screen.
    m_panel->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    m_activateWhenMenuCloses = true;
    m_panel->show();
    // The single-shot connection raises the menu once, after the panel's first frame, so the menu
    // ends up above the new panel.
    connect(m_panel.get(), &QQuickWindow::frameSwapped, this, [this] { m_statusItem->raiseMenu(); },
            Qt::SingleShotConnection);
}

void MenuBarPanelManager::statusItemMenuClosed()
{
    // Only a panel that was shown under the open menu is activated here; otherwise closing the
    // menu changes nothing.
    if (!m_activateWhenMenuCloses)
        return;
    m_activateWhenMenuCloses = false;
    // Focus is allowed again even if the panel has been hidden meanwhile, so the next show can
    // activate it normally.
    m_panel->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    if (!m_panel->isVisible())
        return;
    m_panel->raise();
    m_panel->requestActivate();
}

void MenuBarPanelManager::togglePanel()
{
    if (m_panel && m_panel->isVisible())
        hidePanel();
    else
        showPanel();
}

void MenuBarPanelManager::hidePanel()
{
    if (m_panel)
        m_panel->hide();
    removeClickOutsideMonitor();
}

void MenuBarPanelManager::showPanelOnLaunch()
{
    // An earlier show does not cancel this delayed call; it then shows and re-places the already
    // visible panel.
    QTimer::singleShot(showOnLaunchDelayMs, this, &MenuBarPanelManager::showPanel);
}

void MenuBarPanelManager::createPanel()
{
    auto panel = std::make_unique<QQuickView>();
    // A tool window takes the keyboard when it is activated, yet stays out of the window list.
    panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel->setTitle(kItemDescription);
    QSurfaceFormat format = panel->format();
    // An alpha channel and a transparent clear colour keep the window outside the card
    // see-through, where the shadow is drawn.
    format.setAlphaBufferSize(8);
    panel->setFormat(format);
    panel->setColor(Qt::transparent);
    panel->setResizeMode(QQuickView::SizeRootObjectToView);
    // QML's quit signal goes through quitApp, queued so that it runs after the QML call has
    // returned.
    connect(panel->engine(), &QQmlEngine::quit, this, &MenuBarPanelManager::quitApp, Qt::QueuedConnection);

    // The initial properties are set before setSource so the root object already has them when it
    // is created.
    panel->setInitialProperties({
        {QStringLiteral("controller"), QVariant::fromValue(static_cast<QObject*>(m_chatController.get()))},
        {QStringLiteral("routineStore"), QVariant::fromValue(static_cast<QObject*>(m_routineStore.get()))},
        {QStringLiteral("routineScheduler"), QVariant::fromValue(static_cast<QObject*>(m_routineScheduler.get()))},
        {QStringLiteral("permissionsSource"), QVariant::fromValue(static_cast<QObject*>(&m_companionManager))},
        {QStringLiteral("bannerActions"), QVariant::fromValue(static_cast<QObject*>(m_bannerActions.get()))},
        {QStringLiteral("toolTipSettings"), QVariant::fromValue(static_cast<QObject*>(m_toolTipSettings.get()))},
        {QStringLiteral("cardState"), QVariant::fromValue(static_cast<QObject*>(&m_cardState))},
    });
    panel->setSource(rootViewUrl());

    m_panel = std::move(panel);
    // Where a panel first stands when the tray item cannot be found: its creation frame.
    placeCard(GlobalScreenSpace::toDesktop(QRectF(0, 0, panelWidth, panelHeight), primaryDesktopGeometry()),
              std::nullopt);
}

int MenuBarPanelManager::fittingHeight() const
{
    // The root's fittingHeight is used when it is positive, rounded to whole pixels; 412.6 gives
    // 413. With no root, or with zero or a non-numeric value, panelHeight is used.
    const QQuickItem* root = m_panel ? m_panel->rootObject() : nullptr;
    const double fitting = root ? root->property("fittingHeight").toDouble() : 0;
    return fitting > 0 ? qRound(fitting) : panelHeight;
}

bool MenuBarPanelManager::isCompositing() const
{
    return WindowShape::isCompositing(m_compositing);
}

void MenuBarPanelManager::positionPanelBelowStatusItem()
{
    // With no panel, no tray item, or no screen holding the item's centre, the panel keeps its
    // last placement.
    if (!m_panel || !m_statusItem)
        return;
    const std::optional<QRectF> item = itemFrameOnAScreen();
    const std::optional<ScreenListEntry> screen = item ? screenHolding(item->center()) : std::nullopt;
    if (!screen)
        return;
    // Below the item on a top-edge tray, above it on a bottom-edge one, beside it on a side one,
    // 4 points away and kept on the item's screen.
    placeCard(PanelPlacement::cardFrame(*item, QSizeF(panelWidth, fittingHeight()), panelGapBelowItem,
                                        desktopUsableArea(*screen)),
              item);
}

std::optional<QRectF> MenuBarPanelManager::itemFrame(bool byLastClick) const
{
    const QRectF primary = primaryDesktopGeometry();
    // A frame reported by the tray is used first. Otherwise the item is inferred from the last
    // click, then from the bar ends, and finally from the top-right corner of the screen under the
    // mouse.
    if (const std::optional<QRectF> told = m_statusItem->frame())
        return GlobalScreenSpace::toDesktop(*told, primary);
    if (m_statusItem->isInStatusArea()) {
        // The click was on the item, so the item was under the pointer.
        if (const std::optional<QPointF> click = byLastClick ? m_statusItem->lastClick() : std::nullopt) {
            const QPointF pointer = GlobalScreenSpace::toDesktop(*click, primary);
            if (const std::optional<ScreenListEntry> screen = screenHolding(pointer))
                return PanelPlacement::itemUnderPointer(pointer, desktopFrame(*screen), desktopUsableArea(*screen),
                                                        unknownItemSide);
        }
        // Before any click: at the end of the bar that holds the tray, the main screen's first.
        QList<ScreenListEntry> screens = m_screens.screens();
        // Main screens move to the front and the others keep their order, so the main screen's bar
        // end is tried first.
        std::stable_partition(screens.begin(), screens.end(), GlobalScreenSpace::isMainScreen);
        for (const ScreenListEntry& screen : screens)
            if (const auto item =
                    PanelPlacement::itemAtBarEnd(desktopFrame(screen), desktopUsableArea(screen), unknownItemSide))
                return item;
    }
    return itemWhereNoTrayIs();
}

std::optional<QRectF> MenuBarPanelManager::itemWhereNoTrayIs() const
{
    const QPointF mouse = GlobalScreenSpace::toDesktop(m_screens.mouseLocation(), primaryDesktopGeometry());
    if (const std::optional<ScreenListEntry> screen = screenHolding(mouse))
        return PanelPlacement::itemInTopRightCorner(desktopUsableArea(*screen), unknownItemSide);
    return std::nullopt;
}

std::optional<QRectF> MenuBarPanelManager::itemFrameOnAScreen() const
{
    std::optional<QRectF> item = itemFrame(true);
    // The frame is looked up again without the click only when a click was used. If even that
    // frame lies on no screen, the no-tray placement applies.
    if (item && !isOnAScreen(*item) && m_statusItem->lastClick()) {
        // The click was on a screen that is gone, for now: found as if there had been none. It
        // counts again once its screen is back, as the item most likely is with it.
        item = itemFrame(false);
    }
    if (item && !isOnAScreen(*item))
        return itemWhereNoTrayIs();
    return item;
}

bool MenuBarPanelManager::isOnAScreen(const QRectF& desktopRect) const
{
    const QList<ScreenListEntry> screens = m_screens.screens();
    // A rectangle counts as on a screen when its centre lies in some screen's frame, even if part
    // of it hangs over an edge.
    return std::any_of(screens.begin(), screens.end(), [&](const ScreenListEntry& screen) {
        return GlobalScreenSpace::frameContains(desktopFrame(screen), desktopRect.center());
    });
}

void MenuBarPanelManager::scheduleReplace()
{
    // Hidden panels are not re-placed; showPanel places them anyway when they are next shown.
    if (m_panel && m_panel->isVisible())
        m_replace.start();
}

void MenuBarPanelManager::replacePanel()
{
    // The visibility is checked again at the timeout, because the panel may have been hidden since
    // the timer started.
    if (m_panel && m_panel->isVisible())
        positionPanelBelowStatusItem();
}

std::optional<ScreenListEntry> MenuBarPanelManager::screenHolding(QPointF desktopPoint) const
{
    return GlobalScreenSpace::screenHolding(m_screens.screens(), desktopPoint,
                                            [this](const ScreenListEntry& screen) { return desktopFrame(screen); });
}

QRectF MenuBarPanelManager::desktopFrame(const ScreenListEntry& screen) const
{
    return GlobalScreenSpace::toDesktop(screen.frame, primaryDesktopGeometry());
}

QRectF MenuBarPanelManager::desktopUsableArea(const ScreenListEntry& screen) const
{
    return GlobalScreenSpace::toDesktop(m_screens.visibleFrame(screen), primaryDesktopGeometry());
}

void MenuBarPanelManager::placeCard(const QRectF& card, const std::optional<QRectF>& item)
{
    // The card and item are kept so that a compositing change can place the same card again.
    m_card = card;
    m_cardItem = item;
    const QRect cardRect = card.toRect();
    QRect window = cardRect;
    // When compositing, the window grows by shadowMargins around the card and is clipped to the
    // card's screen. Without compositing, the window is exactly the card.
    if (isCompositing()) {
        QRectF room = card.marginsAdded(QMarginsF(shadowMargins));
        if (const std::optional<ScreenListEntry> screen = screenHolding(card.center()))
            room = room.intersected(desktopFrame(*screen));
        if (item) {
            // The item keeps its clicks: the room ends at the gap on the item's side.
            if (item->bottom() <= card.top())
                room.setTop(std::max(room.top(), item->bottom()));
            if (item->top() >= card.bottom())
                room.setBottom(std::min(room.bottom(), item->top()));
            if (item->right() <= card.left())
                room.setLeft(std::max(room.left(), item->right()));
            if (item->left() >= card.right())
                room.setRight(std::min(room.right(), item->left()));
        }
        // Uniting with the card keeps the whole card inside the window even where the screen clip
        // has cut into the room.
        window = room.toRect().united(cardRect);
    }
    // The card's offset inside the window goes to the card state, which tells QML where to draw
    // it.
    const QRect cardInWindow = cardRect.translated(-window.topLeft());
    m_panel->setGeometry(window);
    m_cardState.setCardLeft(cardInWindow.x());
    m_cardState.setCardTop(cardInWindow.y());
    m_cardState.setDrawsShadow(isCompositing());
    // Nothing blends the corners with the desktop: the window takes the card's shape.
    WindowShape::cutTo(*m_panel, m_compositing, WindowShape::roundedRect(QRectF(cardInWindow), cardCornerRadius));
    // Hints are refreshed here only for a visible panel whose card moved within the window;
    // showPanel refreshes them itself when it shows a hidden panel.
    const bool inputAreaMoved = cardInWindow != m_inputArea;
    m_inputArea = cardInWindow;
    if (inputAreaMoved && m_panel->isVisible())
        m_panelHints.prepareToShow(*m_panel, m_inputArea);
}

std::optional<QRectF> MenuBarPanelManager::panelFrame() const
{
    if (!m_panel)
        return std::nullopt;
    // The stored desktop-space card is converted back into the space in which pointer locations
    // are compared in handleMouseDownOutside.
    return GlobalScreenSpace::fromDesktop(m_card, primaryDesktopGeometry());
}

void MenuBarPanelManager::installClickOutsideMonitor()
{
    // Left and right presses both count as clicks.
    const PointerEventMask events = pointerEventMaskBit(PointerEventType::leftMouseDown)
                                    | pointerEventMaskBit(PointerEventType::rightMouseDown);
    m_clickOutsideMonitor = m_pointerMonitors.addGlobalMonitor(
        events, [self = QPointer(this)](PointerEventType, QPointF mouseLocation) {
            if (self)
                self->handleMouseDownOutside(mouseLocation);
        });
}

void MenuBarPanelManager::removeClickOutsideMonitor()
{
    m_clickOutsideMonitor.reset();
}

void MenuBarPanelManager::handleMouseDownOutside(QPointF mouseLocation)
{
    const std::optional<QRectF> frame = panelFrame();
    // The test area is the card, not the larger shadow window, so a press on the shadow still
    // counts as outside.
    if (!frame || frame->contains(mouseLocation))
        return;
    // The hide is not done at once: it waits clickOutsideHideDelayMs and is decided in
    // checkClickOutside.
    QTimer::singleShot(clickOutsideHideDelayMs, this, &MenuBarPanelManager::checkClickOutside);
}

void MenuBarPanelManager::checkClickOutside()
{
    // Read when the check runs, not when the click happened.
    if (!m_panel || !m_panel->isVisible())
        return;
    // While some permission is missing and the application is not active, the click leaves the
    // panel open. Once every permission is granted, any click outside hides it.
    if (!m_companionManager.allPermissionsGranted() && !m_isApplicationActive())
        return;
    hidePanel();
}
