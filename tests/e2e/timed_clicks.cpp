// Presses input events at exact moments, which xdotool cannot: each of its commands waits on the
// server, about 0.1 s between two clicks here.
//
//   timed_clicks X Y STEP...
//
// Moves the pointer to X, Y; then each STEP in turn: "click:N" clicks button N, "move:X,Y" moves
// the pointer, "chord" presses and releases Super+Control, "wait:MS" waits MS milliseconds after
// the step before it reached the server.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s X Y STEP...\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "timed_clicks: no display\n");
        return 1;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "timed_clicks: the server has no XTEST\n");
        return 1;
    }
    XTestFakeMotionEvent(display, -1, std::atoi(argv[1]), std::atoi(argv[2]), CurrentTime);
    XSync(display, False);
    for (int i = 3; i < argc; ++i) {
        const char* step = argv[i];
        if (std::strncmp(step, "click:", 6) == 0) {
            const unsigned button = unsigned(std::atoi(step + 6));
            XTestFakeButtonEvent(display, button, True, CurrentTime);
            XTestFakeButtonEvent(display, button, False, CurrentTime);
        } else if (std::strncmp(step, "move:", 5) == 0) {
            const char* comma = std::strchr(step + 5, ',');
            if (!comma) {
                std::fprintf(stderr, "timed_clicks: want move:X,Y, not %s\n", step);
                return 2;
            }
            XTestFakeMotionEvent(display, -1, std::atoi(step + 5), std::atoi(comma + 1), CurrentTime);
        } else if (std::strcmp(step, "chord") == 0) {
            const KeyCode super = XKeysymToKeycode(display, XK_Super_L);
            const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
            XTestFakeKeyEvent(display, super, True, CurrentTime);
            XTestFakeKeyEvent(display, control, True, CurrentTime);
            XTestFakeKeyEvent(display, control, False, CurrentTime);
            XTestFakeKeyEvent(display, super, False, CurrentTime);
        } else if (std::strncmp(step, "wait:", 5) == 0) {
            // The delay between two inputs is what the caller tests, not a wait for a state.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(step + 5)));
            continue;
        } else {
            std::fprintf(stderr, "timed_clicks: unknown step %s\n", step);
            return 2;
        }
        // On the server before the next wait starts.
        XSync(display, False);
    }
    XCloseDisplay(display);
    return 0;
}
