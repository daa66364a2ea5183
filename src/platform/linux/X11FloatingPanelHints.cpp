#include "X11FloatingPanelHints.h"

#include "XcbReply.h"

#include <QGuiApplication>
#include <QList>
#include <QRect>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

constexpr uint32_t allDesktops = 0xFFFFFFFF;

}

void X11FloatingPanelHints::prepareToShow(QWindow& window, const QRect& inputArea)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const auto id = xcb_window_t(window.winId());

    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const std::array<xcb_atom_t, 3> states{internAtom(connection, "_NET_WM_STATE_STICKY"),
                                           internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                           internAtom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);

    // Merged into what the property holds: Qt keeps its own states (above) there too.
    QList<xcb_atom_t> atoms;
    {
        const auto cookie = xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024);
        XcbReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection, cookie, nullptr));
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* held = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
            atoms = QList<xcb_atom_t>(held, held + xcb_get_property_value_length(reply.get()) / 4);
        }
    }
    for (const xcb_atom_t wanted : states)
        if (wanted != XCB_ATOM_NONE && !atoms.contains(wanted))
            atoms.append(wanted);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        uint32_t(atoms.size()), atoms.constData());

    const qreal ratio = window.devicePixelRatio();
    const xcb_rectangle_t area{int16_t(qRound(inputArea.x() * ratio)), int16_t(qRound(inputArea.y() * ratio)),
                               uint16_t(qRound(inputArea.width() * ratio)),
                               uint16_t(qRound(inputArea.height() * ratio))};
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         id, 0, 0, 1, &area);
    xcb_flush(connection);
}
