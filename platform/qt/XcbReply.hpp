#pragma once

#include <cstdlib>

namespace tw::platform::qt {

// A reply of xcb, which mallocs it and hands it to the caller to free.
template <class T>
struct XcbReply {
    T* value = nullptr;
    explicit XcbReply(T* v) : value(v) {}
    ~XcbReply() { std::free(value); }
    XcbReply(const XcbReply&) = delete;
    XcbReply& operator=(const XcbReply&) = delete;
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

}  // namespace tw::platform::qt
