#include "TrayStatusItem.h"

#include "platform/ScreenList.h"
#include "platform/linux/X11DesktopWatch.h"

#include <QAction>
#include <QCursor>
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

// An XEmbed tray tells the item's frame about a second after it has embedded it, and may draw
// its background later still on a busy machine: read a few times, then no more.
constexpr int kBackgroundReadsMs[] = {500, 1500, 4000, 10000};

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
    if (m_desktop) {
        connect(m_desktop, &DesktopAppearance::appearanceChanged, this, &TrayStatusItem::updateIcon);
        connect(m_desktop, &X11DesktopWatch::reservedStripsChanged, this, &TrayStatusItem::readTrayBackground);
    }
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

void TrayStatusItem::readTrayBackground()
{
    const QRect told = m_tray->geometry();
    const std::optional<QColor> background =
        told.isValid() && !told.isEmpty() ? backgroundAroundItem(told) : backgroundOfBar();
    if (!background || (m_trayBackground && isDark(*m_trayBackground) == isDark(*background)))
        return;
    m_trayBackground = background;
    updateIcon();
}

std::optional<QColor> TrayStatusItem::backgroundAroundItem(const QRect& told) const
{
    QScreen* screen = QGuiApplication::screenAt(told.center());
    if (!screen)
        return std::nullopt;
    // The corners of the item's frame: the glyph keeps clear of them, the tray's background
    // shows there.
    const QRect local = told.translated(-screen->geometry().topLeft());
    const QImage picture = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
    if (picture.isNull())
        return std::nullopt;
    const int right = picture.width() - 1;
    const int bottom = picture.height() - 1;
    QList<QColor> corners{picture.pixelColor(0, 0), picture.pixelColor(right, 0), picture.pixelColor(0, bottom),
                          picture.pixelColor(right, bottom)};
    std::sort(corners.begin(), corners.end(),
              [](const QColor& a, const QColor& b) { return a.lightnessF() < b.lightnessF(); });
    // The middle two, so that one corner under a stray pixel of the glyph does not decide.
    const QColor a = corners[1];
    const QColor b = corners[2];
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

std::optional<QColor> TrayStatusItem::backgroundOfBar() const
{
    if (!m_desktop || !m_desktop->reservedStrips() || m_desktop->reservedStrips()->isEmpty())
        return std::nullopt;
    const QList<ReservedStrip>& strips = *m_desktop->reservedStrips();
    QRect bar = strips.first().area;
    for (const ReservedStrip& strip : strips)
        if (m_lastClick && strip.area.contains(*m_lastClick))
            bar = strip.area;
    QScreen* screen = QGuiApplication::screenAt(bar.center());
    if (!screen)
        return std::nullopt;
    const QRect local = (bar & screen->geometry()).translated(-screen->geometry().topLeft());
    const QImage picture = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
    if (picture.isNull())
        return std::nullopt;
    return mostFrequentColour(picture);
}

QColor TrayStatusItem::mostFrequentColour(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb rounded = line[x] & 0xf0f0f0;
            const int count = ++counts[rounded];
            if (count > bestCount) {
                bestCount = count;
                best = rounded;
            }
        }
    }
    return QColor(best | 0x080808);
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
    for (const int delay : kBackgroundReadsMs)
        QTimer::singleShot(delay, this, &TrayStatusItem::readTrayBackground);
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
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::optional<QRectF> TrayStatusItem::frame() const
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary || !m_tray->isVisible() || !isInStatusArea())
        return std::nullopt;
    const QRect told = m_tray->geometry();
    if (told.isValid() && !told.isEmpty())
        m_lastKnownFrame = told;
    if (!m_lastKnownFrame)
        return std::nullopt;
    return GlobalScreenSpace::fromDesktop(QRectF(*m_lastKnownFrame), QRectF(primary->geometry()));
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
    if (!told.isValid() || told.isEmpty() || told == m_frameRead)
        return;
    m_frameRead = told;
    m_lastKnownFrame = told;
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
    if (told.isValid() && !told.isEmpty())
        m_lastKnownFrame = told;
    else
        m_lastClick = QCursor::pos();
    readTrayBackground();
    if (m_clickHandler) {
        // A copy: the handler may replace itself.
        const auto handler = m_clickHandler;
        handler();
    }
}
