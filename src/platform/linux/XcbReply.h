#pragma once

#include <cstdlib>
#include <memory>

// Owns a reply (or an event) that xcb handed over: xcb allocates them with malloc, and the caller
// frees them.
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;
