#include "TrayStatusItem.h"

#include "platform/ScreenList.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

namespace {

// The picture's shape filled with the palette's text colour, which the desktop theme sets to
// suit its panels.
QImage tinted(const QImage& shape)
{
    QImage image = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), QGuiApplication::palette().color(QPalette::WindowText));
    return image;
}

}

TrayStatusItem::TrayStatusItem(QObject* parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_tray(std::make_unique<QSystemTrayIcon>())
{
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
}

TrayStatusItem::~TrayStatusItem()
{
    // The icon refers to the menu; it goes first.
    m_tray.reset();
}

void TrayStatusItem::setImage(const QImage& image, bool isTemplate)
{
    QIcon icon(QPixmap::fromImage(isTemplate ? tinted(image) : image));
    icon.setIsMask(isTemplate);
    m_tray->setIcon(icon);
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
}

std::optional<QRectF> TrayStatusItem::frame() const
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary || !m_tray->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable())
        return std::nullopt;

    const QRect told = m_tray->geometry();
    if (told.isValid() && !told.isEmpty())
        m_lastKnownFrame = told;
    QRect desktopFrame;
    if (m_lastKnownFrame) {
        desktopFrame = *m_lastKnownFrame;
    } else {
        const QRect available = primary->availableGeometry();
        desktopFrame = QRect(available.right() + 1 - assumedItemSide, available.top(), assumedItemSide,
                             assumedItemSide);
    }
    return GlobalScreenSpace::fromDesktop(QRectF(desktopFrame), QRectF(primary->geometry()));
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
        // The click was on the item, so the item is under the pointer.
        m_lastKnownFrame = QRect(QPoint(0, 0), QSize(assumedItemSide, assumedItemSide));
        m_lastKnownFrame->moveCenter(QCursor::pos());
    }
    if (m_clickHandler) {
        // A copy: the handler may replace itself.
        const auto handler = m_clickHandler;
        handler();
    }
}
