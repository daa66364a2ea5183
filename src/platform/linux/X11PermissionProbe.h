#pragma once

#include <QByteArray>

// Xlib's own declaration, so that users need not include Xlib (and its macros) before Qt.
typedef struct _XDisplay Display;

// The X connection that the permission checks ask on: opened at the first question and kept, so
// that a poll asks over it instead of connecting anew. Main thread only.
class X11PermissionProbe {
public:
    // Asks `displayName`, or $DISPLAY when it is empty.
    explicit X11PermissionProbe(QByteArray displayName = {});
    ~X11PermissionProbe();
    X11PermissionProbe(const X11PermissionProbe&) = delete;
    X11PermissionProbe& operator=(const X11PermissionProbe&) = delete;

    // Whether the keyboard can be watched as a whole: the raw key events of every master
    // keyboard can be selected on the root window, and the X server is not a Wayland
    // compositor's guest (which only sees the keys typed into its own windows). What a
    // connection finds here holds for its whole life, so it is found once.
    bool canWatchKeyboard();
    // Whether the X server lets this process read the screen: one 1×1 image of the root window.
    bool canReadScreen();

private:
    // The connection, opened when there is none yet; null when the display cannot be reached.
    Display* display();
    bool findWhetherKeyboardCanBeWatched();

    QByteArray m_displayName;
    Display* m_display = nullptr;
    int m_canWatchKeyboard = -1; // unknown until asked on this connection
};
