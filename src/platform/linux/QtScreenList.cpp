/*
 * Reports Qt's screens, the pointer and each screen's usable area in the global space, converting
 * desktop coordinates relative to the primary screen's geometry. Change observation connects Qt's
 * screen signals and, when present, the bars' change signal to one handler.
 */
#include "QtScreenList.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {

QRectF primaryGeometry()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    // Without a primary screen the reference is an empty rect at the origin.
    return primary ? QRectF(primary->geometry()) : QRectF();
}

// Its connections end with it.
class QtScreenChangeObserver : public QObject, public ScreenChangeObserver {
public:
    QtScreenChangeObserver(const DesktopBars* bars, std::function<void()> handler)
        : m_handler(std::move(handler))
    {
        const auto told = [this] { m_handler(); };
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, told](QScreen* screen) {
            // A new screen is followed before the handler runs, so its later geometry changes also
            // reach the handler.
            follow(screen);
            told();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, told);
        connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, told);
        for (QScreen* screen : QGuiApplication::screens())
            follow(screen);
        if (bars)
            connect(bars, &DesktopBars::barsChanged, this, told);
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
    return std::make_unique<QtScreenChangeObserver>(m_bars, std::move(handler));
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
    // The timer is invalid before the first read; after that the position is reused for 2 ms.
    if (!m_pointerAge.isValid() || m_pointerAge.nsecsElapsed() > sharedReadNs) {
        m_pointer = QCursor::pos();
        m_pointerAge.start();
    }
    return GlobalScreenSpace::fromDesktop(QPointF(m_pointer), primaryGeometry());
}

QRectF QtScreenList::visibleFrame(const ScreenListEntry& entry) const
{
    // An entry without a display name keeps its own frame.
    if (!entry.displayId.isEmpty()) {
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (screen->name() != entry.displayId)
                continue;
            const std::optional<QList<DesktopBar>> bars = m_bars ? m_bars->bars() : std::nullopt;
            // Once the bars are known the usable area is computed per screen; until then Qt's
            // available geometry is used.
            const QRect usable = bars ? DesktopBars::usableArea(screen->geometry(), screen->name(), *bars)
                                      : screen->availableGeometry();
            return GlobalScreenSpace::fromDesktop(QRectF(usable), primaryGeometry());
        }
    }
    return entry.frame;
}
