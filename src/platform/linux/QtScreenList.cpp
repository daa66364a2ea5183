#include "QtScreenList.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {

QRectF primaryGeometry()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

// Its connections end with it.
class QtScreenChangeObserver : public QObject, public ScreenChangeObserver {
public:
    QtScreenChangeObserver(const X11DesktopWatch* desktop, std::function<void()> handler)
        : m_handler(std::move(handler))
    {
        const auto told = [this] { m_handler(); };
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, told](QScreen* screen) {
            follow(screen);
            told();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, told);
        connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, told);
        for (QScreen* screen : QGuiApplication::screens())
            follow(screen);
        if (desktop)
            connect(desktop, &X11DesktopWatch::reservedStripsChanged, this, told);
    }

private:
    void follow(QScreen* screen)
    {
        const auto told = [this] { m_handler(); };
        connect(screen, &QScreen::geometryChanged, this, told);
        connect(screen, &QScreen::availableGeometryChanged, this, told);
    }

    std::function<void()> m_handler;
};

}

std::unique_ptr<ScreenChangeObserver> QtScreenList::observeChanges(std::function<void()> handler) const
{
    return std::make_unique<QtScreenChangeObserver>(m_desktop, std::move(handler));
}

QList<ScreenListEntry> QtScreenList::screens() const
{
    const QRectF primary = primaryGeometry();
    QList<ScreenListEntry> entries;
    for (const QScreen* screen : QGuiApplication::screens())
        entries.append({GlobalScreenSpace::fromDesktop(QRectF(screen->geometry()), primary), screen->name()});
    return entries;
}

QPointF QtScreenList::mouseLocation() const
{
    constexpr qint64 sharedReadNs = 2'000'000;
    if (!m_pointerAge.isValid() || m_pointerAge.nsecsElapsed() > sharedReadNs) {
        m_pointer = QCursor::pos();
        m_pointerAge.start();
    }
    return GlobalScreenSpace::fromDesktop(QPointF(m_pointer), primaryGeometry());
}

QRectF QtScreenList::visibleFrame(const ScreenListEntry& entry) const
{
    if (!entry.displayId.isEmpty()) {
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (screen->name() != entry.displayId)
                continue;
            const QRect usable = m_desktop && m_desktop->reservedStrips()
                                     ? usableArea(screen->geometry(), *m_desktop->reservedStrips())
                                     : screen->availableGeometry();
            return GlobalScreenSpace::fromDesktop(QRectF(usable), primaryGeometry());
        }
    }
    return entry.frame;
}

QRect QtScreenList::usableArea(const QRect& screen, const QList<ReservedStrip>& strips)
{
    QRect usable = screen;
    for (const ReservedStrip& strip : strips) {
        const QRect on = strip.area & screen;
        if (on.isEmpty())
            continue;
        switch (strip.edge) {
        case ReservedStrip::Edge::top:
            if (on.height() < screen.height())
                usable.setTop(std::max(usable.top(), on.bottom() + 1));
            break;
        case ReservedStrip::Edge::bottom:
            if (on.height() < screen.height())
                usable.setBottom(std::min(usable.bottom(), on.top() - 1));
            break;
        case ReservedStrip::Edge::left:
            if (on.width() < screen.width())
                usable.setLeft(std::max(usable.left(), on.right() + 1));
            break;
        case ReservedStrip::Edge::right:
            if (on.width() < screen.width())
                usable.setRight(std::min(usable.right(), on.left() - 1));
            break;
        }
    }
    return usable.isValid() ? usable : screen;
}
