#include "MenuBarPanelManager.h"

#include "PanelNotifications.h"
#include "ToolTipSettings.h"

#include "chat/PermissionsBannerActions.h"

#include "companion/CompanionPermissions.h"
#include "design/SymbolTable.h"
#include "platform/FloatingPanelHints.h"
#include "platform/ScreenList.h"
#include "platform/StatusItem.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>

// The panel's views; imported here so that the manager's users need not.
Q_IMPORT_QML_PLUGIN(QuorlFennet_ChatPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_RoutinesPlugin)

namespace {

const QString kStatusSymbol = QStringLiteral("message.badge.waveform");
const QString kItemDescription = QStringLiteral("Quorl Fennet");
const QString kQuitTitle = QStringLiteral("Quit Quorl Fennet");
// Drawn large; the tray scales it to its own size.
constexpr int kStatusImagePixels = 64;

QRectF primaryDesktopGeometry()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

QRect windowGeometryForCard(const QRectF& cardInGlobalSpace)
{
    const QRect card = GlobalScreenSpace::toDesktop(cardInGlobalSpace, primaryDesktopGeometry()).toRect();
    return card.marginsAdded(MenuBarPanelManager::shadowMargins);
}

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
    , m_quit(std::move(platform.quit))
    , m_isApplicationActive(std::move(platform.isApplicationActive))
{
    if (!m_quit)
        m_quit = [] { QCoreApplication::quit(); };
    if (!m_isApplicationActive)
        m_isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };

    // The store and the scheduler are made above, right after the chat controller.
    m_routineScheduler->start();

    createStatusItem();

    // Auto connection: a post from another thread arrives through the main event loop.
    connect(&PanelNotifications::instance(), &PanelNotifications::tapselDismissPanel, this,
            [self = QPointer(this)] {
                if (self)
                    self->hidePanel();
            });
}

MenuBarPanelManager::~MenuBarPanelManager()
{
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
    if (!m_statusItem)
        return;
    // A shape only: the tray draws it in its own foreground colour.
    m_statusItem->setImage(SymbolTable::image(kStatusSymbol, kStatusImagePixels, Qt::black), true);
    m_statusItem->setToolTip(kItemDescription);
    m_statusItem->setClickHandler([self = QPointer(this)] {
        if (self)
            self->statusItemClicked();
    });
    m_statusItem->setMenu({{kQuitTitle, QStringLiteral("q"), [self = QPointer(this)] {
                                if (self)
                                    self->quitApp();
                            }}});
    m_statusItem->show();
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
    if (!m_panel)
        createPanel();
    positionPanelBelowStatusItem();
    if (!m_panel->isVisible())
        m_panelHints.prepareToShow(*m_panel, QRect(QPoint(), m_panel->size()).marginsRemoved(shadowMargins));
    m_panel->show();
    m_panel->raise();
    m_panel->requestActivate();
    removeClickOutsideMonitor();
    installClickOutsideMonitor();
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
    QTimer::singleShot(showOnLaunchDelayMs, this, &MenuBarPanelManager::showPanel);
}

void MenuBarPanelManager::createPanel()
{
    auto panel = std::make_unique<QQuickView>();
    // A tool window takes the keyboard when it is activated, yet stays out of the window list.
    panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel->setTitle(kItemDescription);
    QSurfaceFormat format = panel->format();
    format.setAlphaBufferSize(8);
    panel->setFormat(format);
    panel->setColor(Qt::transparent);
    panel->setResizeMode(QQuickView::SizeRootObjectToView);
    connect(panel->engine(), &QQmlEngine::quit, this, &MenuBarPanelManager::quitApp, Qt::QueuedConnection);

    panel->setInitialProperties({
        {QStringLiteral("controller"), QVariant::fromValue(static_cast<QObject*>(m_chatController.get()))},
        {QStringLiteral("routineStore"), QVariant::fromValue(static_cast<QObject*>(m_routineStore.get()))},
        {QStringLiteral("routineScheduler"), QVariant::fromValue(static_cast<QObject*>(m_routineScheduler.get()))},
        {QStringLiteral("permissionsSource"), QVariant::fromValue(static_cast<QObject*>(&m_companionManager))},
        {QStringLiteral("bannerActions"), QVariant::fromValue(static_cast<QObject*>(m_bannerActions.get()))},
        {QStringLiteral("toolTipSettings"), QVariant::fromValue(static_cast<QObject*>(m_toolTipSettings.get()))},
        {QStringLiteral("cardLeft"), shadowMargins.left()},
        {QStringLiteral("cardTop"), shadowMargins.top()},
    });
    panel->setSource(rootViewUrl());

    // Where a panel first stands when the tray item cannot be found: its creation frame.
    panel->setGeometry(windowGeometryForCard(QRectF(0, 0, panelWidth, panelHeight)));
    m_panel = std::move(panel);
}

int MenuBarPanelManager::fittingHeight() const
{
    const QQuickItem* root = m_panel ? m_panel->rootObject() : nullptr;
    const double fitting = root ? root->property("fittingHeight").toDouble() : 0;
    return fitting > 0 ? qRound(fitting) : panelHeight;
}

void MenuBarPanelManager::positionPanelBelowStatusItem()
{
    if (!m_panel || !m_statusItem)
        return;
    const std::optional<QRectF> item = m_statusItem->frame();
    if (!item)
        return;
    const int h = fittingHeight();
    // Centred on the item, its top edge 4 points below the item's bottom edge (y grows upwards
    // in the global space).
    QRectF card(item->center().x() - panelWidth / 2.0, item->y() - h - panelGapBelowItem, panelWidth, h);
    card.moveLeft(leftEdgeOnItsScreen(card, *item));
    m_panel->setGeometry(windowGeometryForCard(card));
}

qreal MenuBarPanelManager::leftEdgeOnItsScreen(const QRectF& card, const QRectF& item)
{
    // A tray often sits in the very corner of the screen, where a card centred on its item
    // would reach past the edge and hide half of the input bar: it is kept on the item's screen.
    const QRectF primary = primaryDesktopGeometry();
    const QPointF itemCentre = GlobalScreenSpace::toDesktop(item.center(), primary);
    QScreen* screen = QGuiApplication::screenAt(itemCentre.toPoint());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return card.left();
    const QRectF area = GlobalScreenSpace::fromDesktop(QRectF(screen->availableGeometry()), primary);
    if (area.width() < card.width())
        return card.left();
    return std::clamp(card.left(), area.left(), area.right() - card.width());
}

std::optional<QRectF> MenuBarPanelManager::panelFrame() const
{
    if (!m_panel)
        return std::nullopt;
    const QRect card = m_panel->geometry().marginsRemoved(shadowMargins);
    return GlobalScreenSpace::fromDesktop(QRectF(card), primaryDesktopGeometry());
}

void MenuBarPanelManager::installClickOutsideMonitor()
{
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
    if (!frame || frame->contains(mouseLocation))
        return;
    QTimer::singleShot(clickOutsideHideDelayMs, this, &MenuBarPanelManager::checkClickOutside);
}

void MenuBarPanelManager::checkClickOutside()
{
    // Read when the check runs, not when the click happened.
    if (!m_panel || !m_panel->isVisible())
        return;
    if (!m_companionManager.allPermissionsGranted() && !m_isApplicationActive())
        return;
    hidePanel();
}
