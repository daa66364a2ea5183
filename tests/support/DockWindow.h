/*
 * Creates, on its own xcb connection to the default display, an override-redirect window with a
 * black background, optionally typed as a dock and given a strut, and maps it. Later calls change
 * its geometry, strut or background, each flushing the connection so the server gets the request
 * at once rather than whenever the buffer next goes out. The destructor destroys the window and
 * closes the connection, which is why copying is deleted.
 */
#pragma once

// A bar of its own for tests on a virtual X display: a dock window (or a plain one) with a strut,
// made on a connection of its own, so that the code under test sees it as any other client's.
#include <QByteArray>
#include <QList>
#include <QRect>

#include <xcb/xcb.h>

#include <cstdlib>

class DockWindow {
public:
    // `strut`: 12 values of _NET_WM_STRUT_PARTIAL (device pixels), or none.
    explicit DockWindow(QRect geometry, QList<quint32> strut = {}, bool dock = true)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        // Values follow the order of their mask bits: background pixel, then override-redirect,
        // whose 1 keeps the window manager from reparenting or placing the window.
        const uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(geometry.x()),
                          int16_t(geometry.y()), uint16_t(geometry.width()), uint16_t(geometry.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (dock) {
            const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE_DOCK");
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_WINDOW_TYPE"),
                                XCB_ATOM_ATOM, 32, 1, &type);
        }
        // An empty list sets no property at all, whereas setStrut() with an empty list would write
        // a zero-length one.
        if (!strut.isEmpty())
            setStrut(strut);
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    ~DockWindow()
    {
        xcb_destroy_window(m_connection, m_window);
        xcb_disconnect(m_connection);
    }
    DockWindow(const DockWindow&) = delete;
    DockWindow& operator=(const DockWindow&) = delete;

    void setGeometry(QRect geometry)
    {
        // Values follow mask bit order: x, y, width, height.
        const uint32_t values[] = {uint32_t(geometry.x()), uint32_t(geometry.y()), uint32_t(geometry.width()),
                                   uint32_t(geometry.height())};
        xcb_configure_window(m_connection, m_window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                 | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(m_connection);
    }
    void setStrut(const QList<quint32>& strut)
    {
        // Format 32 with one element per entry of the list: a 12-entry strut is written as 12
        // cardinals, whatever the list's length.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, uint32_t(strut.size()), strut.constData());
        xcb_flush(m_connection);
    }
    // Fills the window with a colour (0xRRGGBB, on a 24-bit TrueColor root).
    void fill(quint32 rgb)
    {
        const uint32_t values[] = {rgb};
        // Changing the background does not repaint; a clear of width and height 0 covers the whole
        // window and redraws it in the new pixel. On a 24-bit TrueColor root the pixel is the
        // colour itself, so fill(0xFF0000) shows red.
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_BACK_PIXEL, values);
        xcb_clear_area(m_connection, 0, m_window, 0, 0, 0, 0);
        xcb_flush(m_connection);
    }
    xcb_window_t id() const { return m_window; }
    xcb_connection_t* connection() const { return m_connection; }

private:
    xcb_atom_t atom(const QByteArray& name)
    {
        // only_if_exists is 0, so an unknown name is created; the call blocks for the reply, which
        // xcb allocates with malloc and so is released with free.
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
};
