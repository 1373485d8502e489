#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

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

// The atom the server knows by `name`, one round trip. With `onlyIfExists` a name nobody has
// interned yet is none rather than made (what is merely asked about need not leave a new atom
// behind); none as well when the server does not answer.
inline xcb_atom_t atom(xcb_connection_t* connection, std::string_view name, bool onlyIfExists) {
    const XcbReply reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, onlyIfExists ? 1 : 0,
                                              static_cast<std::uint16_t>(name.size()), name.data()),
                              nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace tw::platform::qt
