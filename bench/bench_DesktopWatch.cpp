// What the desktop watch costs the X server while windows move, next to a bare display, and how
// long its destruction takes while events keep coming.
//
// Run it on a display of its own: `tests/support/with-xvfb build/bench/bench_DesktopWatch`.
// "X server CPU" is the server's user and system time (from /proc/<pid>/stat, the pid from the
// connection's peer credentials) over 3 s in which one of 200 top-level windows moves at 120 Hz,
// without a watch (the bare reference) and with one. "Teardown" destroys a watch while another
// client moves a window and changes a bar's strut as fast as it can, with 200, 300 and 400
// windows on the display.

#include "platform/linux/X11DesktopWatch.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

pid_t serverPid(xcb_connection_t* connection)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(xcb_get_file_descriptor(connection), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return 0;
    return credentials.pid;
}

double cpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 1; rest >> field; ++i) {
        if (i == 12)
            utime = std::stoll(field);
        if (i == 13) {
            stime = std::stoll(field);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Top-level windows of a client of their own.
struct Windows {
    explicit Windows(int count)
    {
        connection = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        root = screen->root;
        for (int i = 0; i < count; ++i) {
            const xcb_window_t window = xcb_generate_id(connection);
            const uint32_t values[] = {screen->white_pixel};
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, int16_t(20 + i % 40 * 40),
                              int16_t(40 + i / 40 * 40), 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen->root_visual, XCB_CW_BACK_PIXEL, values);
            xcb_map_window(connection, window);
            windows.push_back(window);
        }
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    ~Windows() { xcb_disconnect(connection); }
    void move(int step)
    {
        const uint32_t values[] = {uint32_t(100 + step % 400), uint32_t(100 + step % 300)};
        xcb_configure_window(connection, windows.front(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        xcb_flush(connection);
    }
    xcb_connection_t* connection;
    xcb_window_t root;
    std::vector<xcb_window_t> windows;
};

// A client that reserves a strip and changes it, and moves a window, as fast as it can.
struct Stream {
    explicit Stream(Windows& windows)
        : thread([this, &windows] {
              xcb_connection_t* c = xcb_connect(nullptr, nullptr);
              xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
                  c, xcb_intern_atom(c, 0, 21, "_NET_WM_STRUT_PARTIAL"), nullptr);
              const xcb_atom_t strut = atom ? atom->atom : 0;
              free(atom);
              for (int i = 0; !stop; ++i) {
                  windows.move(i);
                  const uint32_t values[12] = {0, 0, uint32_t(30 + i % 2), 0, 0, 0, 0, 0, 0, 399, 0, 0};
                  xcb_change_property(c, XCB_PROP_MODE_REPLACE, windows.windows[1], strut, XCB_ATOM_CARDINAL, 32, 12,
                                      values);
                  xcb_flush(c);
              }
              xcb_disconnect(c);
          })
    {
    }
    ~Stream()
    {
        stop = true;
        thread.join();
    }
    std::atomic<bool> stop = false;
    std::thread thread;
};

// Runs the event loop for that long, so that the watch's answers are taken.
void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double serverCostOfMoves(bool withWatch)
{
    Windows windows(200);
    const pid_t server = serverPid(windows.connection);
    std::optional<X11DesktopWatch> watch;
    if (withWatch) {
        watch.emplace();
        while (!watch->bars())
            spin(10);
    }
    spin(200);
    const double before = cpuSeconds(server);
    QElapsedTimer timer;
    timer.start();
    for (int step = 0; timer.elapsed() < 3000; ++step) {
        windows.move(step);
        const auto next = std::chrono::microseconds(8333) * (step + 1);
        while (std::chrono::milliseconds(timer.elapsed()) < next)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return cpuSeconds(server) - before;
}

double teardownMs(int windowCount)
{
    Windows windows(windowCount);
    auto watch = std::make_unique<X11DesktopWatch>();
    while (!watch->bars())
        spin(10);
    Stream stream(windows);
    spin(1000);
    QElapsedTimer timer;
    timer.start();
    watch.reset();
    return double(timer.nsecsElapsed()) / 1e6;
}

}

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    std::printf("X server CPU over 3 s, one of 200 windows moving at 120 Hz\n");
    const double bare = serverCostOfMoves(false);
    const double watched = serverCostOfMoves(true);
    std::printf("  bare display      %.2f s\n  with the watch    %.2f s\n", bare, watched);
    std::printf("Teardown of the watch under a stream of events\n");
    for (const int count : {200, 300, 400})
        std::printf("  %d windows        %.1f ms\n", count, teardownMs(count));
    return 0;
}
