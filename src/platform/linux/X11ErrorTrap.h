#pragma once

// Xlib defines macros (None, Bool, Status, ...) that clash with Qt: include this after Qt headers.
#include <X11/Xlib.h>

// Protocol errors of the requests made while it lives, caught instead of ending the process
// (Xlib's default). Main thread only: the handler is process-wide.
class ScopedErrorTrap {
public:
    ScopedErrorTrap() : m_previous(XSetErrorHandler(&ScopedErrorTrap::count)) { s_errors = 0; }
    ~ScopedErrorTrap() { XSetErrorHandler(m_previous); }
    ScopedErrorTrap(const ScopedErrorTrap&) = delete;
    ScopedErrorTrap& operator=(const ScopedErrorTrap&) = delete;
    bool failed() const { return s_errors > 0; }

private:
    static int count(Display*, XErrorEvent*)
    {
        ++s_errors;
        return 0;
    }
    static inline int s_errors = 0;
    XErrorHandler m_previous;
};
