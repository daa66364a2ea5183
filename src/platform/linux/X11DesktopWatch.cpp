/*
 * Finds the desktop's bars, its theme name and its tray owner on X11, and samples the bars'
 * pixels, all off the GUI thread. A DesktopPropertiesListener in the watch's thread keeps its own
 * xcb connection and tracks the windows that are docks or carry struts. It gathers events into
 * rounds and emits bars in device pixels. X11DesktopWatch converts these to Qt's logical
 * coordinates using each screen's origin and device-pixel ratio. look() queues a pixel grab on the
 * listener, whose result comes back through sightRead and is converted the same way; the static
 * functions hold the geometry and parsing rules.
 */
#include "X11DesktopWatch.h"

#include "BarPixels.h"
#include "XcbReply.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QSet>
#include <QSocketNotifier>
#include <QRegularExpression>
#include <QtEndian>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

template <typename T>
using Reply = XcbReply<T>;

// This is the XSETTINGS type code for a string; the switch below reads 0 as an integer and 2 as a
// colour.
constexpr quint8 kXSettingsString = 1;

// Reads the XSETTINGS wire format: fields in the byte order the property names, each one padded
// to four bytes.
class XSettingsReader {
public:
    explicit XSettingsReader(const QByteArray& data) : m_data(data)
    {
        // The first byte names the byte order, where 1 means big-endian and anything else
        // little-endian; the reads then start after the four-byte header.
        m_bigEndian = m_data.size() > 0 && m_data[0] == 1;
        m_at = 4;
    }
    // Tells whether `bytes` more bytes remain; a negative count never fits.
    bool has(qsizetype bytes) const { return bytes >= 0 && m_at + bytes <= m_data.size(); }
    quint8 card8()
    {
        // Running short returns 0 without failing; the read that follows then fails, because the
        // cursor is already at the end.
        return has(1) ? quint8(m_data[m_at++]) : 0;
    }
    quint16 card16()
    {
        if (!has(2))
            return fail(), 0;
        const auto* p = reinterpret_cast<const uchar*>(m_data.constData() + m_at);
        m_at += 2;
        return m_bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    }
    quint32 card32()
    {
        if (!has(4))
            return fail(), 0;
        const auto* p = reinterpret_cast<const uchar*>(m_data.constData() + m_at);
        m_at += 4;
        return m_bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
    }
    QByteArray bytes(quint32 length)
    {
        if (!has(length))
            return fail(), QByteArray();
        QByteArray out = m_data.mid(m_at, length);
        // The cursor moves by the length rounded up to four, so a 5-byte name moves it 8 while the
        // copy keeps only the 5 bytes.
        m_at += (qsizetype(length) + 3) & ~qsizetype(3);
        return out;
    }
    void skip(qsizetype length)
    {
        if (!has(length))
            return fail();
        m_at += length;
    }
    bool ok() const { return m_ok; }

private:
    void fail()
    {
        m_ok = false;
        // Moving the cursor to the end makes every later read fail too, so one short field ends
        // the whole parse.
        m_at = m_data.size();
    }

    const QByteArray& m_data;
    qsizetype m_at = 0;
    bool m_bigEndian = false;
    bool m_ok = true;
};

}

// Splits on dashes, underscores, colons, dots and spaces and looks for the whole word dark in any
// case. Example: "Foo-dark" and "foo_DARK" count as dark, while "Darkroom" does not.
bool X11DesktopWatch::isDarkThemeName(const QString& themeName)
{
    static const QRegularExpression separators(QStringLiteral("[-_:. ]"));
    const QStringList words = themeName.split(separators, Qt::SkipEmptyParts);
    return std::any_of(words.begin(), words.end(),
                       [](const QString& word) { return word.compare(u"dark", Qt::CaseInsensitive) == 0; });
}

std::optional<QString> X11DesktopWatch::xsettingsString(const QByteArray& settings, const QByteArray& name)
{
    // The header is a serial and then the count of settings. Each setting is a type byte, a pad
    // byte, a length-prefixed padded name, its own serial, and a value whose form the type
    // decides.
    XSettingsReader reader(settings);
    reader.card32(); // serial
    const quint32 count = reader.card32();
    // The loop stops at the count or at the first short read, whichever comes first.
    for (quint32 i = 0; i < count && reader.ok(); ++i) {
        const quint8 type = reader.card8();
        reader.skip(1);
        const QByteArray settingName = reader.bytes(reader.card16());
        reader.card32(); // the serial of its last change
        switch (type) {
        case 0: // integer
            reader.card32();
            break;
        case kXSettingsString: {
            const QByteArray value = reader.bytes(reader.card32());
            // The first string setting with that name is returned; a value cut short by the end of
            // the data is not.
            if (reader.ok() && settingName == name)
                return QString::fromUtf8(value);
            break;
        }
        case 2: // colour
            reader.skip(8);
            break;
        // An unknown type has a value of unknown length, so nothing after it can be read.
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}


namespace {

using Edge = DesktopBar::Edge;

// The strip that one side of a strut reserves, measured from the root's edge.
struct StrutSide {
    Edge edge;
    // In root coordinates.
    QRect strip;
    // How far the strip reaches in from the root's edge, in pixels.
    int depth;
};

// Turns a 4-value strut or a 12-value partial strut into strips; any other length, or an empty
// root, gives none. Values 0 to 3 are the left, right, top and bottom depths. Values 4 to 11 are
// start/end pairs for the left, right, top and bottom edges, in that order.
QList<StrutSide> strutSides(const QList<quint32>& strut, QSize root)
{
    if ((strut.size() != 4 && strut.size() < 12) || root.isEmpty())
        return {};
    const bool partial = strut.size() >= 12;
    // The span along the edge, clamped to the root (an end of 0xFFFFFFFF, or one past the root,
    // means up to its end); the whole edge for a plain strut or a span that says nothing.
    auto span = [&](int startIndex, int length) -> std::pair<int, int> {
        // This is the last valid coordinate along the edge; starts and ends are clamped to it.
        const quint32 last = quint32(length - 1);
        // When both ends are zero the partial strut names no span, so the whole edge counts.
        if (!partial || (strut[startIndex] == 0 && strut[startIndex + 1] == 0))
            return {0, length};
        const quint32 start = std::min(strut[startIndex], last);
        const quint32 end = std::min(strut[startIndex + 1], last);
        // An end that lies before its start is also taken as no span.
        if (end < start)
            return {0, length};
        // Ends are inclusive, so a start of 100 and an end of 299 give {100, 200}.
        return {int(start), int(end - start + 1)};
    };
    QList<StrutSide> sides;
    // Depths are clamped to the root, so a left strut of 5000 on a 1920-wide root reserves 1920.
    const int left = int(std::min<quint32>(strut[0], root.width()));
    const int right = int(std::min<quint32>(strut[1], root.width()));
    const int top = int(std::min<quint32>(strut[2], root.height()));
    const int bottom = int(std::min<quint32>(strut[3], root.height()));
    if (left > 0) {
        const auto [y, h] = span(4, root.height());
        sides.append({Edge::left, QRect(0, y, left, h), left});
    }
    if (right > 0) {
        const auto [y, h] = span(6, root.height());
        sides.append({Edge::right, QRect(root.width() - right, y, right, h), right});
    }
    if (top > 0) {
        // Example: a 1920x1080 root with a top depth of 30 and a top span of 0 to 1919 gives
        // QRect(0, 0, 1920, 30) with depth 30.
        const auto [x, w] = span(8, root.width());
        sides.append({Edge::top, QRect(x, 0, w, top), top});
    }
    if (bottom > 0) {
        const auto [x, w] = span(10, root.width());
        sides.append({Edge::bottom, QRect(x, root.height() - bottom, w, bottom), bottom});
    }
    return sides;
}

qint64 areaOf(const QRect& r)
{
    // Empty rectangles, such as a non-overlapping intersection, count as zero; the 64-bit product
    // keeps large areas from overflowing.
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

// The edge of `monitor` nearest to a bar whose rectangle on it is `area`: along its longer side.
Edge edgeOf(const QRect& area, const QRect& monitor)
{
    const QPoint c = area.center();
    // A bar at least as wide as it is tall lies along the top or the bottom, whichever its centre
    // is nearer, and a tie goes to the top (or to the left). Example: an area of (0,1050,1920,30)
    // on a 1920x1080 monitor has its centre at y 1064, which is 15 from the bottom, so the edge is
    // the bottom.
    if (area.width() >= area.height())
        return c.y() - monitor.top() <= monitor.bottom() - c.y() ? Edge::top : Edge::bottom;
    return c.x() - monitor.left() <= monitor.right() - c.x() ? Edge::left : Edge::right;
}

int thickness(const DesktopBar& bar)
{
    // The depth across the bar: its height for a horizontal bar, its width for a vertical one.
    return bar.isHorizontal() ? bar.area.height() : bar.area.width();
}

// An autohiding dock that has slid away lies just off its monitor's edge, at its full size
// (xfce4-panel moves it there and leaves a sliver of a dock of its own at the edge): where it comes
// back.
std::optional<DesktopBar> slidAway(const X11DesktopWatch::WindowFacts& window,
                                   const QList<X11DesktopWatch::MonitorFacts>& monitors)
{
    const QRect& g = window.geometry;
    if (g.isEmpty())
        return std::nullopt;
    // Orientation comes from the window's own shape, and its thickness is then its shorter side.
    const bool horizontal = g.width() >= g.height();
    const int thick = horizontal ? g.height() : g.width();
    // Near enough to the edge to be its bar, not a window parked far away.
    const int reach = 4 * thick;
    for (const X11DesktopWatch::MonitorFacts& monitor : monitors) {
        const QRect& m = monitor.area;
        // This is the monitor's band at the window's span. At least half of the window's length
        // must fall within it, or the monitor is passed over.
        const QRect along = horizontal ? QRect(g.left(), m.top(), g.width(), m.height()) & m
                                       : QRect(m.left(), g.top(), m.width(), g.height()) & m;
        if (along.isEmpty() || (horizontal ? along.width() * 2 < g.width() : along.height() * 2 < g.height()))
            continue;
        std::optional<Edge> edge;
        // Only a window lying wholly past one of the monitor's edges matches, and the first test
        // that fits decides the edge.
        if (horizontal && g.top() > m.bottom() && g.top() - m.bottom() <= reach)
            edge = Edge::bottom;
        else if (horizontal && g.bottom() < m.top() && m.top() - g.bottom() <= reach)
            edge = Edge::top;
        else if (!horizontal && g.left() > m.right() && g.left() - m.right() <= reach)
            edge = Edge::right;
        else if (!horizontal && g.right() < m.left() && m.left() - g.right() <= reach)
            edge = Edge::left;
        if (!edge)
            continue;
        // The bar is put back inside the monitor at that edge with its full thickness. Example: a
        // 1920x40 window at y 1085 under a 1920x1080 monitor becomes the area (0,1040,1920,40).
        QRect area = along;
        switch (*edge) {
        case Edge::top: area.setHeight(thick); break;
        case Edge::bottom: area.setTop(m.bottom() + 1 - thick); break;
        case Edge::left: area.setWidth(thick); break;
        case Edge::right: area.setLeft(m.right() + 1 - thick); break;
        }
        // The bar is marked as reserving no room and as hidden, under the window's id.
        return DesktopBar{area, monitor.name, *edge, false, true, window.id};
    }
    return std::nullopt;
}

}

// Builds the bars in two passes. First, each viewable dock or strut window becomes a bar on the
// monitor that holds it. Then room that the work area leaves at a root edge, deeper than any strut
// there, becomes a bar of its own with id 0. With no monitors given, the whole root counts as one
// primary monitor with no name.
QList<DesktopBar> X11DesktopWatch::barsOf(const QList<WindowFacts>& windows, const QList<MonitorFacts>& given,
                                          QSize root, std::optional<QRect> workArea)
{
    const QList<MonitorFacts> monitors =
        given.isEmpty() ? QList<MonitorFacts>{{QString(), QRect(QPoint(), root), true}} : given;
    // Returns the monitor with the largest overlap with r, or none when nothing overlaps; a tie
    // goes to the earlier monitor.
    auto holding = [&](const QRect& r) -> const MonitorFacts* {
        const MonitorFacts* best = nullptr;
        qint64 bestArea = 0;
        for (const MonitorFacts& monitor : monitors)
            if (const qint64 a = areaOf(r & monitor.area); a > bestArea) {
                bestArea = a;
                best = &monitor;
            }
        return best;
    };

    QList<DesktopBar> bars;
    // The deepest strut on each edge of the root, by Edge.
    int reserved[4] = {0, 0, 0, 0};
    for (const WindowFacts& window : windows) {
        if (!window.viewable)
            continue;
        const QList<StrutSide> sides = strutSides(window.strut, root);
        // A viewable window is a bar only when it is a dock or has a usable strut.
        if (!window.dock && sides.isEmpty())
            continue;
        for (const StrutSide& side : sides)
            reserved[int(side.edge)] = std::max(reserved[int(side.edge)], side.depth);
        // The monitor that holds most of the window (a strut runs across every monitor from the
        // root's edge), else most of its reserved strip.
        const MonitorFacts* monitor = holding(window.geometry);
        if (!monitor)
            for (const StrutSide& side : sides)
                if ((monitor = holding(side.strip)))
                    break;
        // A window with no strut that lies on no monitor may be an autohiding dock that has slid
        // away.
        if (!monitor && sides.isEmpty()) {
            if (const std::optional<DesktopBar> away = slidAway(window, monitors))
                bars.append(*away);
            continue;
        }
        if (!monitor)
            continue;
        // The bar's area is the part of the window on its monitor. With no overlap the edge starts
        // as top, until a strut side names one.
        QRect area = window.geometry & monitor->area;
        Edge edge = area.isEmpty() ? Edge::top : edgeOf(area, monitor->area);
        const StrutSide* side = nullptr;
        // The chosen side is the last touching side on the window's own edge, or else the first
        // side that touches this monitor at all.
        for (const StrutSide& s : sides)
            if (!(s.strip & monitor->area).isEmpty() && (!side || s.edge == edge))
                side = &s;
        if (side) {
            // The reserved room counts as the bar's across its thickness.
            const QRect on = side->strip & monitor->area;
            edge = side->edge;
            // Example: a 1920x24 panel at y 0 with a top strut of 32 becomes (0,0,1920,32),
            // because the strip's rows widen the window's.
            if (area.isEmpty()) {
                area = on;
            } else if (edge == Edge::top || edge == Edge::bottom) {
                area.setTop(std::min(area.top(), on.top()));
                area.setBottom(std::max(area.bottom(), on.bottom()));
            } else {
                area.setLeft(std::min(area.left(), on.left()));
                area.setRight(std::max(area.right(), on.right()));
            }
        }
        if (area.isEmpty())
            continue;
        // reservesRoom is whether a strut side touched the monitor; no bar is marked hidden here.
        bars.append({area, monitor->name, edge, side != nullptr, false, window.id});
    }

    // Second pass: the work area of the current desktop can leave room at an edge that is deeper
    // than any strut found, and that room is taken to be a bar.
    if (workArea && workArea->isValid()) {
        const QRect& wa = *workArea;
        // This is the room the work area leaves at each edge, indexed by Edge as reserved is.
        // Example: on a 1920x1080 root, a work area of (0,0,1920,1040) has its bottom at 1039, so
        // the bottom needs 1080 - 1 - 1039 = 40.
        const int need[4] = {wa.top(), root.height() - 1 - wa.bottom(), wa.left(), root.width() - 1 - wa.right()};
        for (const Edge edge : {Edge::top, Edge::bottom, Edge::left, Edge::right}) {
            const int depth = need[int(edge)];
            // A strut at least that deep already accounts for the room.
            if (depth <= 0 || reserved[int(edge)] >= depth)
                continue;
            const QRect strip = edge == Edge::top      ? QRect(0, 0, root.width(), depth)
                                : edge == Edge::bottom ? QRect(0, root.height() - depth, root.width(), depth)
                                : edge == Edge::left   ? QRect(0, 0, depth, root.height())
                                                       : QRect(root.width() - depth, 0, depth, root.height());
            // The monitors whose own edge that room cuts; the primary one alone where it is one
            // of them (the desktops that draw such a bar put it there).
            QList<std::pair<const MonitorFacts*, QRect>> cut;
            for (const MonitorFacts& monitor : monitors) {
                const QRect room = strip & monitor.area;
                const bool atEdge = (edge == Edge::top && room.top() == monitor.area.top())
                                    || (edge == Edge::bottom && room.bottom() == monitor.area.bottom())
                                    || (edge == Edge::left && room.left() == monitor.area.left())
                                    || (edge == Edge::right && room.right() == monitor.area.right());
                // The room must start at the monitor's own edge and leave part of the monitor
                // uncovered, so only monitors that lie against the root's edge are cut.
                if (!room.isEmpty() && room != monitor.area && atEdge)
                    cut.append({&monitor, room});
            }
            const auto primary = std::find_if(cut.begin(), cut.end(), [](const auto& c) { return c.first->primary; });
            if (primary != cut.end())
                cut = {*primary};
            for (const auto& [monitor, room] : cut) {
                // A bar already found on that monitor's edge explains the room, so no second bar
                // is added for it.
                const bool explained = std::any_of(bars.begin(), bars.end(), [&](const DesktopBar& bar) {
                    return bar.screenName == monitor->name && bar.edge == edge;
                });
                // These bars carry id 0, which rememberFullExtents leaves as they are.
                if (!explained)
                    bars.append({room, monitor->name, edge, true, false, 0});
            }
        }
    }
    return bars;
}

// Scales the rectangle about the screen's origin by dividing offsets by the ratio, then rounds
// outward. A ratio of zero or less leaves the rectangle unchanged. Example: with origin (1920,0)
// and ratio 2, device (2000,100,200,60) becomes (1960,50,100,30).
QRect X11DesktopWatch::toLogical(const QRect& device, QPoint origin, qreal ratio)
{
    if (ratio <= 0)
        return device;
    const qreal left = origin.x() + (device.left() - origin.x()) / ratio;
    const qreal top = origin.y() + (device.top() - origin.y()) / ratio;
    // Right and bottom come from the exclusive ends, so a width of 201 at ratio 2 becomes 100.5
    // and rounds out to 101.
    const qreal right = origin.x() + (device.left() + device.width() - origin.x()) / ratio;
    const qreal bottom = origin.y() + (device.top() + device.height() - origin.y()) / ratio;
    return QRectF(QPointF(left, top), QPointF(right, bottom)).toAlignedRect();
}

// Multiplies offsets from the origin, and the size, by the ratio. Example: logical
// (1960,50,100,30) with origin (1920,0) and ratio 2 becomes (2000,100,200,60).
QRect X11DesktopWatch::toDevice(const QRect& logical, QPoint origin, qreal ratio)
{
    const qreal left = origin.x() + (logical.left() - origin.x()) * ratio;
    const qreal top = origin.y() + (logical.top() - origin.y()) * ratio;
    return QRectF(left, top, logical.width() * ratio, logical.height() * ratio).toAlignedRect();
}

// Lives in the watch's thread; every X request it makes may wait there.
class DesktopPropertiesListener : public QObject {
    Q_OBJECT
public:
    // The flag belongs to the watch and is set as it is destroyed; look() passes it to the shape
    // search and checks it before emitting.
    explicit DesktopPropertiesListener(const std::atomic<bool>& stopping) : m_stopping(stopping) {}
    ~DesktopPropertiesListener() override
    {
        delete m_notifier;
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    // Opens the listener's own connection and interns every atom in one round trip. It selects
    // events on the root, on the settings and tray selections and, with RandR 1.5, on monitor
    // changes. It then reads everything once and publishes before the notifier starts.
    void start()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        // Walks to the connection's default screen; start leaves when the display has fewer
        // screens than that number.
        for (int i = 0; it.rem > 0 && i < screenNumber; xcb_screen_next(&it), ++i) {
        }
        if (it.rem == 0)
            return;
        m_root = it.data->root;
        const QByteArray screen = QByteArray::number(screenNumber);
        const QList<QByteArray> names{"_NET_CLIENT_LIST",    "_NET_WM_STRUT_PARTIAL",   "_NET_WM_STRUT",
                                      "_NET_WORKAREA",       "_NET_CURRENT_DESKTOP",    "_NET_WM_WINDOW_TYPE",
                                      "_NET_WM_WINDOW_TYPE_DOCK", "_XSETTINGS_S" + screen, "_XSETTINGS_SETTINGS",
                                      "_NET_SYSTEM_TRAY_S" + screen};
        // All intern requests go out before any reply is awaited, so the ten names cost one round
        // trip.
        QList<xcb_intern_atom_cookie_t> cookies;
        for (const QByteArray& name : names)
            cookies.append(xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()));
        // The pointers must stay in the order of names; a failed reply leaves that atom as None.
        xcb_atom_t* atoms[] = {&m_clientList, &m_strutPartial, &m_strut, &m_workAreaAtom, &m_currentDesktop,
                               &m_windowType, &m_windowTypeDock, &m_settingsSelection, &m_settings,
                               &m_traySelection};
        for (qsizetype i = 0; i < cookies.size(); ++i) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
            *atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }

        // Selected before anything is read, so that no change falls between the two. The root's
        // children tell of their creation, mapping and end; a window's own move is followed for
        // bars only.
        const uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
                                    | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootEvents);
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(m_connection, &xcb_randr_id);
        if (randr && randr->present) {
            Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
                m_connection, xcb_randr_query_version(m_connection, 1, 5), nullptr));
            // RandR 1.5 brings the monitor list. Without it m_randrFirstEvent stays 0, readRoot
            // leaves the monitors empty, and barsOf takes the root as one monitor.
            if (version && (version->major_version > 1 || version->minor_version >= 5)) {
                m_randrFirstEvent = randr->first_event;
                xcb_randr_select_input(m_connection, m_root,
                                       XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                                           | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
            }
        }
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
        if (xfixes && xfixes->present) {
            m_xfixesFirstEvent = xfixes->first_event;
            Reply<xcb_xfixes_query_version_reply_t> version(
                xcb_xfixes_query_version_reply(m_connection, xcb_xfixes_query_version(m_connection, 5, 0), nullptr));
            // Selection events are asked for only when the version query succeeds.
            if (version)
                for (const xcb_atom_t selection : {m_settingsSelection, m_traySelection})
                    xcb_xfixes_select_selection_input(m_connection, m_root, selection,
                                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
        // The root's size and monitors, and the windows that the list marks dirty, must be read
        // before publishBars runs barsOf.
        readSettingsOwner();
        readRoot();
        readWindowList();
        readDirtyWindows();
        publishBars();

        m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        connect(m_notifier, &QSocketNotifier::activated, this, &DesktopPropertiesListener::readEvents);
        // Events queued during these reads would not wake the notifier, so a first round is read
        // at once.
        readEvents();
    }

    // The bars' pixels: each bar's background and where one of `glyphs` shows on it best; the
    // background around `itemFrame`. Device pixels.
    void look(const QList<QImage>& glyphs, std::optional<QRect> itemFrame)
    {
        // Without a working connection nothing is emitted, so the caller hears nothing for that
        // look.
        if (!m_connection || xcb_connection_has_error(m_connection))
            return;
        X11DesktopWatch::Sight sight;
        QList<xcb_get_image_cookie_t> cookies;
        // A hidden bar shows whatever lies where it would be.
        QList<DesktopBar> shown;
        // Only bars lying wholly on the root are grabbed, and every grab is sent before the first
        // reply is read.
        for (const DesktopBar& bar : m_lastBars)
            if (!bar.hidden && QRect(QPoint(), m_rootSize).contains(bar.area)) {
                shown.append(bar);
                cookies.append(grab(bar.area));
            }
        std::optional<xcb_get_image_cookie_t> itemCookie;
        const QRect rootRect(QPoint(), m_rootSize);
        if (itemFrame && rootRect.contains(*itemFrame) && !itemFrame->isEmpty())
            itemCookie = grab(*itemFrame);
        for (qsizetype i = 0; i < cookies.size(); ++i) {
            // A bar whose picture has the wrong depth or size is left out of the sight; once
            // stopping is set, the remaining bars are skipped too.
            const QImage picture = image(cookies[i], shown[i].area.size());
            if (picture.isNull() || m_stopping)
                continue;
            // The bar's background is its most frequent colour, and glyphs are sought against that
            // colour.
            X11DesktopWatch::BarSight barSight{shown[i], BarPixels::mostFrequentColour(picture), std::nullopt};
            double bestScore = 0;
            // Every glyph is tried and the highest score wins; a score of 0 or below never counts.
            for (const QImage& glyph : glyphs) {
                double score = 0;
                const auto found = BarPixels::findShape(picture, barSight.background, glyph, &m_stopping, &score);
                if (!found || score <= bestScore)
                    continue;
                bestScore = score;
                const QRect& area = shown[i].area;
                // The found rectangle is relative to the picture, so it is moved into root
                // coordinates and stretched across the bar's thickness. Example: a horizontal bar
                // at (0,1040,1920,40) with a glyph found at (1800,8,24,24) gives
                // (1800,1040,24,40).
                const QRect at = found->translated(area.topLeft());
                barSight.glyph = shown[i].isHorizontal() ? QRect(at.left(), area.top(), at.width(), area.height())
                                                         : QRect(area.left(), at.top(), area.width(), at.height());
            }
            sight.bars.append(barSight);
        }
        if (itemCookie) {
            const QImage picture = image(*itemCookie, itemFrame->size());
            if (!picture.isNull())
                sight.aroundItem = BarPixels::cornerBackground(picture);
        }
        // Once the watch is being destroyed, the sight is dropped.
        if (!m_stopping)
            emit sightRead(sight);
    }

signals:
    void barsRead(const QList<DesktopBar>& bars);
    void themeNameRead(const QString& themeName);
    void sightRead(const X11DesktopWatch::Sight& sight);
    void trayOwnerChanged();

private:
    struct Window {
        X11DesktopWatch::WindowFacts facts;
        bool watched = false; // told of its own moves and mapping
        // A window counts as a bar when it is a dock or has a strut, whether or not it is mapped;
        // readDirtyWindows stores only struts of usable length.
        bool isBar() const { return facts.dock || !facts.strut.isEmpty(); }
    };

    // At most this many events a round; the next round comes through the thread's event loop, so
    // that a stream of events never keeps the thread from stopping.
    static constexpr int kEventsPerRound = 256;

    // Asks for a root-window area in ZPixmap with every plane; image() reads the reply later.
    xcb_get_image_cookie_t grab(const QRect& r)
    {
        return xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(r.x()), int16_t(r.y()),
                             uint16_t(r.width()), uint16_t(r.height()), ~0u);
    }

    QImage image(xcb_get_image_cookie_t cookie, QSize size)
    {
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(m_connection, cookie, nullptr));
        // Only the 24- and 32-bit depths are read, at four bytes a pixel; other depths give a null
        // image.
        if (!reply || (reply->depth != 24 && reply->depth != 32))
            return {};
        const int length = xcb_get_image_data_length(reply.get());
        // A reply shorter than the rectangle needs is refused rather than read past its end.
        if (length < size.width() * size.height() * 4)
            return {};
        // 32 bits a pixel, in the server's byte order (little-endian here), lines unpadded.
        QImage picture(xcb_get_image_data(reply.get()), size.width(), size.height(), size.width() * 4,
                       QImage::Format_RGB32);
        // The copy detaches the image from the reply's buffer, which is freed when the reply goes
        // out of scope.
        return picture.copy();
    }

    // Reads at most kEventsPerRound events and gathers what changed into flags and sets. It then
    // does the reading these call for, once per round, and publishes; a round that saw events
    // posts another.
    void readEvents()
    {
        // A posted round is running now, so this round may post the next one at its end.
        m_roundPosted = false;
        if (!m_connection)
            return;
        int count = 0;
        bool settings = false, owner = false, root = false, list = false, tray = false;
        while (count < kEventsPerRound) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event)
                break;
            ++count;
            const uint8_t type = event->response_type & 0x7f;
            switch (type) {
            case XCB_PROPERTY_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                // The settings owner's property holds the XSETTINGS data.
                if (e->window == m_settingsOwner && e->atom == m_settings)
                    settings = true;
                else if (e->window == m_root) {
                    // On the root, the work area, the current desktop and the client list matter;
                    // for any other window, a change of strut or type marks that window to be read
                    // again.
                    root = root || e->atom == m_workAreaAtom || e->atom == m_currentDesktop;
                    list = list || e->atom == m_clientList;
                }
                else if (e->atom == m_strutPartial || e->atom == m_strut || e->atom == m_windowType)
                    m_dirty.insert(e->window);
                break;
            }
            case XCB_CREATE_NOTIFY:
                m_dirty.insert(reinterpret_cast<const xcb_create_notify_event_t*>(event)->window);
                break;
            case XCB_MAP_NOTIFY:
            case XCB_UNMAP_NOTIFY: {
                // A frame that a window manager maps shows the bar inside it: the bars are read
                // again with the window.
                const xcb_window_t window = type == XCB_MAP_NOTIFY
                                                ? reinterpret_cast<const xcb_map_notify_event_t*>(event)->window
                                                : reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window;
                m_dirty.insert(window);
                // A map or unmap also marks every known bar to be read again, not only this
                // window.
                m_barsDirty = true;
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const xcb_window_t window = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
                const auto found = m_windows.constFind(window);
                if (found != m_windows.constEnd()) {
                    // Losing a bar changes the published list; losing any other window does not.
                    m_changed = m_changed || found->isBar();
                    m_windows.erase(found);
                }
                m_dirty.remove(window);
                m_moved.remove(window);
                break;
            }
            case XCB_CONFIGURE_NOTIFY:
            case XCB_REPARENT_NOTIFY: {
                // Only a bar's own place counts; other windows move at will.
                const xcb_window_t window =
                    type == XCB_CONFIGURE_NOTIFY ? reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window
                                                 : reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window;
                // A configure of the root itself means the screen changed size.
                if (window == m_root) {
                    root = true;
                } else if (const auto found = m_windows.constFind(window);
                           found != m_windows.constEnd() && found->isBar()) {
                    m_moved.insert(window);
                }
                break;
            }
            default:
                // RandR screen changes and its CRTC and output notifies all cause the root and
                // monitors to be read again.
                if (m_randrFirstEvent && (type == m_randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY
                                          || type == m_randrFirstEvent + XCB_RANDR_NOTIFY)) {
                    root = true;
                } else if (m_xfixesFirstEvent && type == m_xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
                    const auto* e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
                    if (e->selection == m_settingsSelection)
                        owner = true;
                    else if (e->selection == m_traySelection)
                        tray = true;
                }
                break;
            }
            std::free(event);
        }
        // With the connection broken, nothing more is read this round and the notifier stops.
        if (xcb_connection_has_error(m_connection)) {
            m_notifier->setEnabled(false);
            return;
        }
        // A new settings owner means its settings are read as well, so the settings alone are read
        // only when the owner is unchanged.
        if (owner)
            readSettingsOwner();
        else if (settings)
            readSettings();
        if (tray)
            emit trayOwnerChanged();
        // The root and the window list are read before the windows, so that new windows join
        // m_dirty first and barsOf uses the current root.
        if (root)
            readRoot();
        if (list)
            readWindowList();
        if (m_barsDirty) {
            // After a map or unmap, every known bar is read again to see its mapping and struts as
            // they are now.
            for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it)
                if (it->isBar())
                    m_dirty.insert(it.key());
            m_barsDirty = false;
        }
        readDirtyWindows();
        readMovedBars();
        publishBars();
        // The replies read above may have brought events along that xcb queued without the
        // socket telling: another round, after whatever else the thread has to do.
        if (count > 0 && !m_roundPosted) {
            m_roundPosted = true;
            QMetaObject::invokeMethod(this, &DesktopPropertiesListener::readEvents, Qt::QueuedConnection);
        }
    }

    // Finds the XSETTINGS selection owner and asks to hear of its property changes, which
    // readEvents matches against m_settingsOwner. With no owner, the theme name reads as empty.
    void readSettingsOwner()
    {
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_settingsSelection), nullptr));
        m_settingsOwner = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
        if (m_settingsOwner != XCB_WINDOW_NONE) {
            const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, m_settingsOwner, XCB_CW_EVENT_MASK, &events);
        }
        readSettings();
    }

    void readSettings()
    {
        QString themeName;
        if (m_settingsOwner != XCB_WINDOW_NONE) {
            // Far more than any settings manager writes.
            constexpr uint32_t maxLongs = 64 * 1024;
            // The property is asked for in its own type, so a property of another type brings no
            // value and reads as an empty name.
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, m_settingsOwner, m_settings, m_settings, 0, maxLongs),
                nullptr));
            if (reply) {
                const QByteArray data(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                      xcb_get_property_value_length(reply.get()));
                themeName = X11DesktopWatch::xsettingsString(data, "Net/ThemeName").value_or(QString());
            }
        }
        // The first read is always emitted, even an empty name; later reads are emitted only when
        // the name differs.
        if (themeName != m_lastThemeName || !m_settingsAnswered) {
            m_settingsAnswered = true;
            m_lastThemeName = themeName;
            emit themeNameRead(themeName);
        }
    }

    // Returns 32-bit property values as a list, and an empty list for any other format; the value
    // length is in bytes, so 48 bytes make 12 values.
    static QList<quint32> cardinals(const xcb_get_property_reply_t* reply)
    {
        if (!reply || reply->format != 32)
            return {};
        const auto* values = static_cast<const quint32*>(xcb_get_property_value(reply));
        return QList<quint32>(values, values + xcb_get_property_value_length(reply) / 4);
    }

    // The root's size, the monitors and the work area, asked together.
    void readRoot()
    {
        const auto geometryCookie = xcb_get_geometry(m_connection, m_root);
        // _NET_WORKAREA holds four values per desktop; up to 64 desktops are asked for.
        const auto workAreaCookie = xcb_get_property(m_connection, 0, m_root, m_workAreaAtom, XCB_ATOM_CARDINAL, 0, 4 * 64);
        const auto desktopCookie = xcb_get_property(m_connection, 0, m_root, m_currentDesktop, XCB_ATOM_CARDINAL, 0, 1);
        std::optional<xcb_randr_get_monitors_cookie_t> monitorsCookie;
        if (m_randrFirstEvent)
            monitorsCookie = xcb_randr_get_monitors(m_connection, m_root, 1);

        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_connection, geometryCookie, nullptr));
        if (geometry)
            m_rootSize = QSize(geometry->width, geometry->height);
        Reply<xcb_get_property_reply_t> workArea(xcb_get_property_reply(m_connection, workAreaCookie, nullptr));
        Reply<xcb_get_property_reply_t> desktop(xcb_get_property_reply(m_connection, desktopCookie, nullptr));
        const QList<quint32> areas = cardinals(workArea.get());
        const QList<quint32> current = cardinals(desktop.get());
        // The current desktop picks its work area. Example: desktop 2 reads values 8 to 11. When
        // the list is too short for that, the first desktop's area is used, and with fewer than
        // four values there is none.
        const qsizetype index = current.isEmpty() ? 0 : qsizetype(current.first());
        m_workArea.reset();
        if (areas.size() >= 4 * (index + 1))
            m_workArea = QRect(int(areas[4 * index]), int(areas[4 * index + 1]), int(areas[4 * index + 2]),
                               int(areas[4 * index + 3]));
        else if (areas.size() >= 4)
            m_workArea = QRect(int(areas[0]), int(areas[1]), int(areas[2]), int(areas[3]));

        // The monitors are rebuilt on each read; without RandR 1.5 the list stays empty.
        m_monitors.clear();
        if (monitorsCookie) {
            Reply<xcb_randr_get_monitors_reply_t> monitors(
                xcb_randr_get_monitors_reply(m_connection, *monitorsCookie, nullptr));
            if (monitors) {
                // Names are asked for every monitor before any reply is awaited.
                QList<std::pair<xcb_get_atom_name_cookie_t, X11DesktopWatch::MonitorFacts>> named;
                for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                     xcb_randr_monitor_info_next(&it))
                    named.append({xcb_get_atom_name(m_connection, it.data->name),
                                  {QString(), QRect(it.data->x, it.data->y, it.data->width, it.data->height),
                                   bool(it.data->primary)}});
                for (auto& [cookie, monitor] : named) {
                    Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(m_connection, cookie, nullptr));
                    // A monitor whose name cannot be read is kept with an empty name, which
                    // screenOf then matches by position.
                    if (name)
                        monitor.name = QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                         xcb_get_atom_name_name_length(name.get()));
                    m_monitors.append(monitor);
                }
            }
        }
        // Each read of the root leads to a publish, where publishBars compares the result with the
        // last bars before emitting.
        m_changed = true;
    }

    // The top-level windows: under a window manager the clients inside its frames, and the
    // root's children. The new ones are read.
    void readWindowList()
    {
        // Up to 8192 window ids are read from the client list.
        const auto listCookie = xcb_get_property(m_connection, 0, m_root, m_clientList, XCB_ATOM_WINDOW, 0, 8192);
        const auto treeCookie = xcb_query_tree(m_connection, m_root);
        Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(m_connection, listCookie, nullptr));
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, treeCookie, nullptr));
        // Only windows not yet known are marked; known ones are followed through their own events.
        auto add = [this](xcb_window_t window) {
            if (!m_windows.contains(window))
                m_dirty.insert(window);
        };
        if (list && list->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
            for (int i = 0; i < xcb_get_property_value_length(list.get()) / 4; ++i)
                add(ids[i]);
        }
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
                add(children[i]);
        }
    }

    // Each window's type, struts and mapping, all asked at once, then the bars' places.
    void readDirtyWindows()
    {
        if (m_dirty.isEmpty())
            return;
        struct Asked {
            xcb_window_t window;
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_property_cookie_t type, strutPartial, strut;
        };
        QList<Asked> asked;
        asked.reserve(m_dirty.size());
        const uint32_t propertyEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Every request for every dirty window goes out before any reply is read.
        for (const xcb_window_t window : std::as_const(m_dirty)) {
            if (!m_windows.contains(window))
                // Told of a strut or type that the window sets later.
                xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &propertyEvents);
            asked.append({window, xcb_get_window_attributes(m_connection, window),
                          xcb_get_property(m_connection, 0, window, m_windowType, XCB_ATOM_ATOM, 0, 32),
                          xcb_get_property(m_connection, 0, window, m_strutPartial, XCB_ATOM_CARDINAL, 0, 12),
                          xcb_get_property(m_connection, 0, window, m_strut, XCB_ATOM_CARDINAL, 0, 4)});
        }
        m_dirty.clear();
        for (const Asked& a : asked) {
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(m_connection, a.attributes, nullptr));
            Reply<xcb_get_property_reply_t> type(xcb_get_property_reply(m_connection, a.type, nullptr));
            Reply<xcb_get_property_reply_t> partial(xcb_get_property_reply(m_connection, a.strutPartial, nullptr));
            Reply<xcb_get_property_reply_t> plain(xcb_get_property_reply(m_connection, a.strut, nullptr));
            // A window with no attributes reply is taken to be gone.
            if (!attributes) {
                // Gone already.
                if (const auto found = m_windows.constFind(a.window); found != m_windows.constEnd()) {
                    m_changed = m_changed || found->isBar();
                    m_windows.erase(found);
                }
                continue;
            }
            // operator[] adds a window seen for the first time.
            Window& window = m_windows[a.window];
            const X11DesktopWatch::WindowFacts before = window.facts;
            const bool wasBar = window.isBar();
            window.facts.id = a.window;
            window.facts.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            window.facts.dock = false;
            // The window is a dock when its type list contains the dock type anywhere.
            if (type && type->format == 32) {
                const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
                const int count = xcb_get_property_value_length(type.get()) / 4;
                window.facts.dock = std::find(atoms, atoms + count, m_windowTypeDock) != atoms + count;
            }
            QList<quint32> strut = cardinals(partial.get());
            // A partial strut with at least 12 values is used first, then the plain strut; a strut
            // of any other length counts as none.
            if (strut.size() < 12)
                strut = cardinals(plain.get());
            window.facts.strut = strut.size() == 4 || strut.size() >= 12 ? strut : QList<quint32>();
            if (window.isBar() != window.watched) {
                // A bar's own moves count; no other window's do.
                window.watched = window.isBar();
                const uint32_t events = window.watched ? XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY
                                                       : XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(m_connection, a.window, XCB_CW_EVENT_MASK, &events);
            }
            // A bar's position is read again each time the bar is read, so a window that has just
            // become a bar gets a place.
            if (window.isBar())
                m_moved.insert(a.window);
            // Only bars, or windows that stop being one, can change the published list.
            if (wasBar || window.isBar())
                m_changed = m_changed || before.viewable != window.facts.viewable || before.dock != window.facts.dock
                            || before.strut != window.facts.strut || wasBar != window.isBar();
        }
    }

    // Where the bars are on the root, asked together.
    void readMovedBars()
    {
        if (m_moved.isEmpty())
            return;
        QList<std::tuple<xcb_window_t, xcb_get_geometry_cookie_t, xcb_translate_coordinates_cookie_t>> asked;
        // The geometry gives the size, and translating the window's origin to the root gives its
        // position, even inside a window manager's frame.
        for (const xcb_window_t window : std::as_const(m_moved))
            asked.append({window, xcb_get_geometry(m_connection, window),
                          xcb_translate_coordinates(m_connection, window, m_root, 0, 0)});
        m_moved.clear();
        for (const auto& [id, geometryCookie, positionCookie] : asked) {
            Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_connection, geometryCookie, nullptr));
            Reply<xcb_translate_coordinates_reply_t> position(
                xcb_translate_coordinates_reply(m_connection, positionCookie, nullptr));
            const auto found = m_windows.find(id);
            // A window that is gone, or that has left m_windows meanwhile, is skipped.
            if (!geometry || !position || found == m_windows.end())
                continue;
            const QRect rect(position->dst_x, position->dst_y, geometry->width, geometry->height);
            if (rect != found->facts.geometry) {
                found->facts.geometry = rect;
                m_changed = true;
            }
        }
    }

    void publishBars()
    {
        // Publishing runs when something may have changed, and always once at start, even with no
        // bars.
        if (!m_changed && m_barsAnswered)
            return;
        m_changed = false;
        QList<X11DesktopWatch::WindowFacts> windows;
        for (const Window& window : std::as_const(m_windows))
            if (window.isBar())
                windows.append(window.facts);
        // Bars are sorted by id so that equal windows give equal lists for the comparison below.
        std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        QList<DesktopBar> bars = X11DesktopWatch::barsOf(windows, m_monitors, m_rootSize, m_workArea);
        // Hidden bars get their last full size before the list is compared with the last one.
        rememberFullExtents(bars, windows);
        if (bars != m_lastBars || !m_barsAnswered) {
            m_barsAnswered = true;
            m_lastBars = bars;
            emit barsRead(bars);
        }
    }

    // A bar that reserves no room may hide itself (autohide): shrunk to a sliver or moved off its
    // monitor. It is still a bar, as large as it was last seen shown.
    void rememberFullExtents(QList<DesktopBar>& bars, const QList<X11DesktopWatch::WindowFacts>& windows)
    {
        QSet<quint64> present;
        for (DesktopBar& bar : bars) {
            present.insert(bar.id);
            // Bars that reserve room, and the work-area bars with id 0, are taken as they are.
            if (bar.reservesRoom || bar.id == 0)
                continue;
            const auto full = m_fullExtents.constFind(bar.id);
            // A bar that is now thinner on the same monitor edge than when last seen at full size
            // is taken as hidden and shown at its full size. Example: a 1920x40 dock last seen at
            // the bottom that is now 1920x2 gets back its 40-pixel area and is marked hidden.
            if (full != m_fullExtents.constEnd() && full->edge == bar.edge && full->screenName == bar.screenName
                && thickness(*full) > thickness(bar)) {
                bar.area = full->area;
                bar.hidden = true;
            }
            else
                m_fullExtents.insert(bar.id, bar);
        }
        // A viewable dock for which barsOf gave no bar comes back at its remembered size, marked
        // hidden.
        for (const X11DesktopWatch::WindowFacts& window : windows)
            if (window.viewable && window.dock && !present.contains(window.id))
                if (const auto full = m_fullExtents.constFind(window.id); full != m_fullExtents.constEnd()) {
                    bars.append(*full);
                    bars.last().hidden = true;
                }
        // Sizes of windows that are no longer known are forgotten.
        for (auto it = m_fullExtents.begin(); it != m_fullExtents.end();)
            it = m_windows.contains(xcb_window_t(it.key())) ? std::next(it) : m_fullExtents.erase(it);
    }

    const std::atomic<bool>& m_stopping;
    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_settingsOwner = XCB_WINDOW_NONE;
    xcb_atom_t m_clientList = XCB_ATOM_NONE;
    xcb_atom_t m_strutPartial = XCB_ATOM_NONE;
    xcb_atom_t m_strut = XCB_ATOM_NONE;
    xcb_atom_t m_workAreaAtom = XCB_ATOM_NONE;
    xcb_atom_t m_currentDesktop = XCB_ATOM_NONE;
    xcb_atom_t m_windowType = XCB_ATOM_NONE;
    xcb_atom_t m_windowTypeDock = XCB_ATOM_NONE;
    xcb_atom_t m_settingsSelection = XCB_ATOM_NONE;
    xcb_atom_t m_settings = XCB_ATOM_NONE;
    xcb_atom_t m_traySelection = XCB_ATOM_NONE;
    uint8_t m_xfixesFirstEvent = 0;
    uint8_t m_randrFirstEvent = 0;
    QSize m_rootSize;
    QList<X11DesktopWatch::MonitorFacts> m_monitors;
    std::optional<QRect> m_workArea;
    // Every window read so far, bar or not, by id.
    QHash<xcb_window_t, Window> m_windows;
    // Windows whose type, strut and mapping must be read again.
    QSet<xcb_window_t> m_dirty;
    // Bars whose position must be read again.
    QSet<xcb_window_t> m_moved;
    // Each bar's area when last seen at full size, by window id.
    QHash<quint64, DesktopBar> m_fullExtents;
    // Set by a map or unmap: every bar is to be read again.
    bool m_barsDirty = false;
    // Whether the bars may differ from the last ones published.
    bool m_changed = false;
    // Whether a readEvents round is already queued.
    bool m_roundPosted = false;
    QList<DesktopBar> m_lastBars;
    QString m_lastThemeName;
    bool m_barsAnswered = false;
    bool m_settingsAnswered = false;
};

X11DesktopWatch::X11DesktopWatch(QObject* parent) : DesktopBars(parent)
{
    // These types are registered so that the bar lists and sights can cross threads over queued
    // connections.
    qRegisterMetaType<QList<DesktopBar>>();
    qRegisterMetaType<X11DesktopWatch::Sight>();
    // The listener reads m_stopping by reference from its own thread, which is why the flag is
    // atomic.
    auto* listener = new DesktopPropertiesListener(m_stopping);
    m_listener = listener;
    listener->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, listener, &QObject::deleteLater);
    connect(listener, &DesktopPropertiesListener::barsRead, this, &X11DesktopWatch::deviceBarsRead,
            Qt::QueuedConnection);
    connect(listener, &DesktopPropertiesListener::themeNameRead, this, &X11DesktopWatch::themeNameRead,
            Qt::QueuedConnection);
    connect(listener, &DesktopPropertiesListener::sightRead, this, &X11DesktopWatch::deviceSightRead,
            Qt::QueuedConnection);
    connect(listener, &DesktopPropertiesListener::trayOwnerChanged, this, &X11DesktopWatch::trayOwnerChanged,
            Qt::QueuedConnection);
    if (qGuiApp) {
        // Qt's screens tell how device pixels map to logical ones.
        auto follow = [this](QScreen* screen) {
            // Any screen's move or resize changes the conversion, so the bars are converted again.
            connect(screen, &QScreen::geometryChanged, this, &X11DesktopWatch::convertBars);
        };
        for (QScreen* screen : QGuiApplication::screens())
            follow(screen);
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, follow](QScreen* screen) {
            follow(screen);
            convertBars();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, &X11DesktopWatch::convertBars, Qt::QueuedConnection);
        connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &X11DesktopWatch::convertBars);
    }
    m_thread.setObjectName(QStringLiteral("desktop watch"));
    m_thread.start();
    // start is queued only after the thread runs and every connection is made, so no first answer
    // is lost.
    QMetaObject::invokeMethod(listener, &DesktopPropertiesListener::start, Qt::QueuedConnection);
}

X11DesktopWatch::~X11DesktopWatch()
{
    // The flag is set before quitting so that a look in progress can give up its search and emit
    // nothing.
    m_stopping = true;
    m_thread.quit();
    m_thread.wait();
}

// No theme name, which includes the time before the first read, gives no preference.
std::optional<bool> X11DesktopWatch::prefersDark() const
{
    if (m_themeName.isEmpty())
        return std::nullopt;
    return isDarkThemeName(m_themeName);
}

void X11DesktopWatch::look(const QList<QImage>& glyphs, std::optional<QRect> itemFrame) const
{
    // The frame is converted with the screen under its centre; on no screen, no area around the
    // item is grabbed.
    std::optional<QRect> device;
    if (itemFrame)
        if (const QScreen* screen = QGuiApplication::screenAt(itemFrame->center()))
            device = toDevice(*itemFrame, screen->geometry().topLeft(), screen->devicePixelRatio());
    auto* listener = static_cast<DesktopPropertiesListener*>(m_listener);
    // The lambda holds copies of the glyph list and the frame, and runs in the listener's thread.
    QMetaObject::invokeMethod(
        listener, [listener, glyphs, device] { listener->look(glyphs, device); }, Qt::QueuedConnection);
}

QScreen* X11DesktopWatch::screenOf(const DesktopBar& deviceBar) const
{
    // Matches a screen by name first, then by a device rectangle of each screen (origin kept, size
    // scaled by the ratio) that holds the bar's centre, and else takes the primary screen.
    // Example: a screen at (1920,0) sized 1280x720 at ratio 2 covers device (1920,0,2560,1440).
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        if (!deviceBar.screenName.isEmpty() && screen->name() == deviceBar.screenName)
            return screen;
    for (QScreen* screen : screens) {
        const QRect device(screen->geometry().topLeft(), screen->geometry().size() * screen->devicePixelRatio());
        if (device.contains(deviceBar.area.center()))
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

void X11DesktopWatch::deviceBarsRead(const QList<DesktopBar>& bars)
{
    // The device bars are kept so that they can be converted again when the screens change.
    m_deviceBars = bars;
    convertBars();
}

void X11DesktopWatch::convertBars()
{
    // There is nothing to convert before the first list arrives.
    if (!m_deviceBars)
        return;
    QList<DesktopBar> bars;
    for (DesktopBar bar : std::as_const(*m_deviceBars)) {
        if (const QScreen* screen = screenOf(bar)) {
            bar.area = toLogical(bar.area, screen->geometry().topLeft(), screen->devicePixelRatio());
            // The screen's name replaces the RandR monitor's, so that names match Qt's.
            bar.screenName = screen->name();
        }
        bars.append(bar);
    }
    // Only a list that differs is announced.
    if (m_bars == bars)
        return;
    m_bars = bars;
    emit barsChanged();
}

void X11DesktopWatch::deviceSightRead(const X11DesktopWatch::Sight& deviceSight)
{
    // Each bar and its glyph are converted with the same screen's origin and ratio; the colours
    // need no conversion.
    Sight sight = deviceSight;
    for (BarSight& bar : sight.bars) {
        if (const QScreen* screen = screenOf(bar.bar)) {
            const QPoint origin = screen->geometry().topLeft();
            const qreal ratio = screen->devicePixelRatio();
            bar.bar.area = toLogical(bar.bar.area, origin, ratio);
            bar.bar.screenName = screen->name();
            if (bar.glyph)
                bar.glyph = toLogical(*bar.glyph, origin, ratio);
        }
    }
    emit sightRead(sight);
}

void X11DesktopWatch::themeNameRead(const QString& themeName)
{
    // appearanceChanged fires when the preference moves between dark, light and unknown; a name
    // change that keeps it the same emits nothing. Example: Foo to Foo-dark emits, while Foo-dark
    // to Bar_dark does not.
    const std::optional<bool> before = prefersDark();
    m_themeName = themeName;
    m_settingsRead = true;
    if (prefersDark() != before)
        emit appearanceChanged();
}

#include "X11DesktopWatch.moc"
