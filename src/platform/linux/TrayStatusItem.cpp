#include "TrayStatusItem.h"

#include "platform/ScreenList.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

namespace {

QImage tinted(const QImage& shape, QColor colour)
{
    QImage image = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    return image;
}

// A tray shows the item a moment after it is put there (an XEmbed tray tells its frame about a
// second after embedding it), and may draw its background later still on a busy machine: look a
// few times, then no more but after changes.
constexpr int kLooksMs[] = {250, 750, 1500, 4000, 10000};
// After a change of the bars: long enough for a bar that slides in to have drawn itself.
constexpr int kLookAfterChangeMs = 300;

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

}

TrayStatusItem::IconChoice TrayStatusItem::chooseIcon(std::optional<QColor> trayBackground,
                                                      const QString& themeIconName,
                                                      std::optional<bool> desktopPrefersDark, QColor paletteText)
{
    if (trayBackground)
        return {{}, isDark(*trayBackground) ? QColor(Qt::white) : QColor(Qt::black)};
    if (!themeIconName.isEmpty())
        return {themeIconName, {}};
    if (desktopPrefersDark)
        return {{}, *desktopPrefersDark ? QColor(Qt::white) : QColor(Qt::black)};
    return {{}, paletteText};
}

bool TrayStatusItem::isDark(QColor background)
{
    return 0.299 * background.redF() + 0.587 * background.greenF() + 0.114 * background.blueF() < 0.5;
}

TrayStatusItem::TrayStatusItem(const X11DesktopWatch* desktop, QObject* parent)
    : QObject(parent)
    , m_desktop(desktop)
    , m_menu(std::make_unique<QMenu>())
    , m_tray(std::make_unique<QSystemTrayIcon>())
    , m_screens(desktop)
{
    m_frameReads.setInterval(frameReadIntervalMs);
    connect(&m_frameReads, &QTimer::timeout, this, &TrayStatusItem::readFrame);
    m_menu->installEventFilter(this);
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
    m_lookAfterChange.setSingleShot(true);
    m_lookAfterChange.setInterval(kLookAfterChangeMs);
    connect(&m_lookAfterChange, &QTimer::timeout, this, &TrayStatusItem::look);
    if (m_desktop) {
        connect(m_desktop, &DesktopAppearance::appearanceChanged, this, [this] {
            updateIcon();
            m_lookAfterChange.start();
        });
        connect(m_desktop, &DesktopBars::barsChanged, &m_lookAfterChange, qOverload<>(&QTimer::start));
        connect(m_desktop, &X11DesktopWatch::sightRead, this, &TrayStatusItem::sightRead);
        connect(m_desktop, &X11DesktopWatch::trayOwnerChanged, this, &TrayStatusItem::trayMayHaveChanged);
    }
    // Asking whether a tray is there is a round trip to the session bus or the X server: asked
    // now, and again only when a tray comes or goes.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto* watcher = new QDBusServiceWatcher(kWatcherService, bus,
                                                QDBusServiceWatcher::WatchForRegistration
                                                    | QDBusServiceWatcher::WatchForUnregistration,
                                                this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayStatusItem::trayMayHaveChanged);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &TrayStatusItem::trayMayHaveChanged);
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            bus.connect(kWatcherService, QStringLiteral("/StatusNotifierWatcher"), kWatcherService,
                        QLatin1String(signal), this, SLOT(trayMayHaveChanged()));
    }
    m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayStatusItem::trayMayHaveChanged()
{
    m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    m_lookAfterChange.start();
}

TrayStatusItem::~TrayStatusItem()
{
    // The icon refers to the menu; it goes first.
    m_tray.reset();
}

void TrayStatusItem::setImage(const QImage& image, bool isTemplate)
{
    m_image = image;
    m_isTemplate = isTemplate;
    updateIcon();
}

void TrayStatusItem::setSymbolicIconName(const QString& name)
{
    m_symbolicIconName = name;
    // A host that draws icons by name shows this shape rather than the picture.
    m_themeShape = !name.isEmpty() && QIcon::hasThemeIcon(name)
                       ? QIcon::fromTheme(name).pixmap(64, 64).toImage()
                       : QImage();
    updateIcon();
}

void TrayStatusItem::updateIcon()
{
    if (!m_isTemplate) {
        m_tray->setIcon(QIcon(QPixmap::fromImage(m_image)));
        return;
    }
    const bool themeHasIcon = !m_symbolicIconName.isEmpty() && QIcon::hasThemeIcon(m_symbolicIconName);
    const IconChoice choice = chooseIcon(m_trayBackground, themeHasIcon ? m_symbolicIconName : QString(),
                                         m_desktop ? m_desktop->prefersDark() : std::nullopt,
                                         QGuiApplication::palette().color(QPalette::WindowText));
    if (!choice.themeIconName.isEmpty()) {
        m_tray->setIcon(QIcon::fromTheme(choice.themeIconName));
    } else {
        QIcon icon(QPixmap::fromImage(tinted(m_image, choice.tint)));
        icon.setIsMask(true);
        m_tray->setIcon(icon);
    }
    if (choice != m_iconChoice) {
        m_iconChoice = choice;
        emit iconChoiceChanged();
    }
}

void TrayStatusItem::setToolTip(const QString& text)
{
    m_tray->setToolTip(text);
}

void TrayStatusItem::setClickHandler(std::function<void()> handler)
{
    m_clickHandler = std::move(handler);
}

void TrayStatusItem::setMenu(QList<MenuEntry> entries)
{
    m_menu->clear();
    for (MenuEntry& entry : entries) {
        QAction* action = m_menu->addAction(entry.title);
        if (!entry.keyEquivalent.isEmpty()) {
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + entry.keyEquivalent.toUpper()));
            action->setShortcutVisibleInContextMenu(true);
        }
        connect(action, &QAction::triggered, this, [action = std::move(entry.action)] {
            if (action)
                action();
        });
    }
    m_tray->setContextMenu(entries.isEmpty() ? nullptr : m_menu.get());
}

void TrayStatusItem::show()
{
    m_tray->show();
    if (!m_screenChanges)
        m_screenChanges = m_screens.observeChanges([this] { watchFrame(); });
    watchFrame();
    for (const int delay : kLooksMs)
        QTimer::singleShot(delay, this, &TrayStatusItem::look);
}

bool TrayStatusItem::isMenuOpen() const
{
    // Where the status area draws the menu itself (a StatusNotifierItem host), ours never shows.
    return m_menu->isVisible();
}

void TrayStatusItem::setMenuClosedHandler(std::function<void()> handler)
{
    m_menuClosedHandler = std::move(handler);
}

void TrayStatusItem::raiseMenu()
{
    if (m_menu->isVisible())
        m_menu->raise();
}

bool TrayStatusItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_menu.get())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Show:
        m_menuShown.start();
        break;
    case QEvent::Hide:
        // Once the menu has let go of the pointer and the keyboard.
        QTimer::singleShot(0, this, [this] {
            if (m_menuClosedHandler && !m_menu->isVisible()) {
                const auto handler = m_menuClosedHandler;
                handler();
            }
        });
        break;
    case QEvent::Close:
        // The user closes the menu by hiding it (an entry, Escape, a click elsewhere); a close
        // comes from the application's deactivation, which closes every popup. Qt's X11 plugin
        // deactivates the application 100 ms after its focused window lost the focus unless
        // another of its windows takes it first, so a menu opened just after the panel was put
        // away (a click on the item, the chord) could be closed as soon as it had opened. A
        // deactivation that soon is the late end of the focus before the menu, not the user's
        // doing: the menu, which holds the pointer and the keyboard, stays.
        if (QGuiApplication::applicationState() != Qt::ApplicationActive && m_menuShown.isValid()
            && m_menuShown.elapsed() < lateDeactivationMs) {
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool TrayStatusItem::isInStatusArea() const
{
    return m_trayAvailable;
}

std::optional<QRectF> TrayStatusItem::frame() const
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary || !m_tray->isVisible() || !isInStatusArea())
        return std::nullopt;
    const QRect told = m_tray->geometry();
    if (told.isValid() && !told.isEmpty())
        m_lastKnownFrame = told;
    const std::optional<QRect> frame = m_lastKnownFrame ? m_lastKnownFrame : placeOnBar();
    if (!frame)
        return std::nullopt;
    return GlobalScreenSpace::fromDesktop(QRectF(*frame), QRectF(primary->geometry()));
}

std::optional<QPointF> TrayStatusItem::lastClick() const
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!m_lastClick || !primary)
        return std::nullopt;
    return GlobalScreenSpace::fromDesktop(QPointF(*m_lastClick), QRectF(primary->geometry()));
}

void TrayStatusItem::look()
{
    if (!m_desktop)
        return;
    const QRect told = m_tray->geometry();
    if (told.isValid() && !told.isEmpty()) {
        m_desktop->look({}, told);
        return;
    }
    QList<QImage> shapes{m_image};
    if (!m_themeShape.isNull())
        shapes.append(m_themeShape);
    m_desktop->look(shapes, std::nullopt);
}

void TrayStatusItem::sightRead(const X11DesktopWatch::Sight& sight)
{
    const QRect told = m_tray->geometry();
    std::optional<QColor> background;
    if (told.isValid() && !told.isEmpty()) {
        // A frame the tray tells is followed by readFrame().
        background = sight.aroundItem;
    } else {
        auto sameBar = [](const DesktopBar& a, const DesktopBar& b) {
            return a.id == b.id && a.screenName == b.screenName && a.edge == b.edge && (a.id != 0 || a.area == b.area);
        };
        const auto seen = std::find_if(sight.bars.begin(), sight.bars.end(),
                                       [](const X11DesktopWatch::BarSight& bar) { return bar.glyph.has_value(); });
        if (seen != sight.bars.end()) {
            setPlace(Place{*seen->glyph, seen->bar});
        } else if (m_place && m_desktop && m_desktop->bars()) {
            // Not seen this time: still there while its bar is (an autohiding one slid away).
            const QList<DesktopBar> bars = *m_desktop->bars();
            const auto bar = std::find_if(bars.begin(), bars.end(),
                                          [&](const DesktopBar& b) { return sameBar(b, m_place->bar); });
            if (bar == bars.end())
                setPlace(std::nullopt);
        }
        // The bar that holds the item: where it was seen, else where it was clicked, else the
        // only one.
        const X11DesktopWatch::BarSight* holder = nullptr;
        for (const X11DesktopWatch::BarSight& bar : sight.bars)
            if ((m_place && sameBar(bar.bar, m_place->bar)) || (!m_place && m_lastClick && bar.bar.area.contains(*m_lastClick)))
                holder = &bar;
        if (!holder && !m_place && !m_lastClick && sight.bars.size() == 1)
            holder = &sight.bars.first();
        if (holder)
            background = holder->background;
    }
    if (!background || (m_trayBackground && isDark(*m_trayBackground) == isDark(*background)))
        return;
    m_trayBackground = background;
    updateIcon();
}

void TrayStatusItem::setPlace(std::optional<Place> place)
{
    const bool moved = (place ? std::optional(place->area) : std::nullopt) != placeOnBar();
    m_place = std::move(place);
    if (!moved)
        return;
    emit placeOnBarChanged();
    if (!m_lastKnownFrame)
        tellFrameChanged();
}

void TrayStatusItem::setFrameChangeHandler(std::function<void()> handler)
{
    m_frameChangeHandler = std::move(handler);
}

void TrayStatusItem::watchFrame()
{
    m_frameWatchEnds.setRemainingTime(frameWatchMs);
    if (!m_frameReads.isActive())
        m_frameReads.start();
}

void TrayStatusItem::readFrame()
{
    if (m_frameWatchEnds.hasExpired())
        m_frameReads.stop();
    if (!m_tray->isVisible())
        return;
    // Empty, and asked of no one, where the item is a StatusNotifierItem or in no tray.
    const QRect told = m_tray->geometry();
    if (!told.isValid() || told.isEmpty() || told == m_lastKnownFrame)
        return;
    m_lastKnownFrame = told;
    tellFrameChanged();
}

void TrayStatusItem::tellFrameChanged()
{
    if (m_frameChangeHandler) {
        // A copy: the handler may replace itself.
        const auto handler = m_frameChangeHandler;
        handler();
    }
}

void TrayStatusItem::activated(int reason)
{
    // A double click arrives as a click and then a double click: each counts as a click.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    const QRect told = m_tray->geometry();
    if (told.isValid() && !told.isEmpty()) {
        m_lastKnownFrame = told;
    } else {
        m_lastClick = QCursor::pos();
        // A place seen before that the click is not on is stale: the item moved.
        if (m_place && !m_place->area.adjusted(-4, -4, 4, 4).contains(*m_lastClick))
            setPlace(std::nullopt);
    }
    // What the click may have changed is looked at off this thread.
    m_lookAfterChange.start();
    if (m_clickHandler) {
        // A copy: the handler may replace itself.
        const auto handler = m_clickHandler;
        handler();
    }
}
