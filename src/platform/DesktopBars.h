#pragma once

#include "platform/DesktopAppearance.h"

#include <QList>
#include <QMetaType>
#include <QRect>
#include <QString>

#include <optional>

// A bar of the desktop (a panel, a dock, a taskbar): a strip along one edge of one monitor, whether
// it reserves its room or not, shown or hidden for now.
struct DesktopBar {
    enum class Edge { top, bottom, left, right };
    // In Qt's logical desktop coordinates (origin at the top left of the virtual desktop, y down).
    QRect area;
    // The monitor that holds it, by the name of its screen.
    QString screenName;
    Edge edge = Edge::top;
    // Whether the desktop keeps other windows out of its room (an autohiding bar keeps none).
    bool reservesRoom = false;
    // Whether it has hidden itself for now (an autohiding bar that slid away): `area` is where it
    // shows when it comes back.
    bool hidden = false;
    // The same for as long as the bar exists; 0 for a bar that is no window of its own.
    quint64 id = 0;
    bool operator==(const DesktopBar&) const = default;

    bool isHorizontal() const { return edge == Edge::top || edge == Edge::bottom; }
};
Q_DECLARE_METATYPE(DesktopBar)

// The desktop's bars, read once for all who place windows by them or read their colour, and
// followed as they change; and the desktop's appearance. Main thread only.
class DesktopBars : public DesktopAppearance {
    Q_OBJECT
public:
    using DesktopAppearance::DesktopAppearance;
    // Empty until the desktop has answered once.
    virtual std::optional<QList<DesktopBar>> bars() const = 0;

    // `screen` (desktop coordinates) less the bars that the screen named `screenName` holds,
    // each cut from its own edge; the whole screen where that leaves nothing.
    static QRect usableArea(const QRect& screen, const QString& screenName, const QList<DesktopBar>& bars);

signals:
    void barsChanged();
};
