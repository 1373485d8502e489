/*
 * Names value kinds, looks methods up by selector and checks a declared method table before an
 * Interface is built from it. A table that breaks a rule throws, so no Interface comes of it. The
 * adoption test and proxy maker stay empty here; makeInterface sets them afterwards.
 */
#include "platform/xpc/Protocol.hpp"

#include <set>

#include "platform/Error.hpp"

namespace tw::platform::xpc {

std::string_view kindName(Kind kind) {
    switch (kind) {
        case Kind::boolean:
            return "Boolean";
        case Kind::uint8:
            return "unsigned 8-bit integer";
        case Kind::int64:
            return "signed 64-bit integer";
        case Kind::string:
            return "string";
        case Kind::optionalString:
            return "optional string";
    }
    return "value";
}

// The pointer leads into `methods`, so it holds only while that vector is unchanged; null means no
// exact match.
const Method* Interface::find(std::string_view selector) const {
    for (const auto& m : methods) {
        if (m.selector == selector) return &m;
    }
    return nullptr;
}

namespace detail {

Interface finishInterface(const char* name, std::vector<Method> methods) {
    std::set<std::string> seen;
    for (const auto& m : methods) {
        // A selector starts with its method's name and has one colon per argument and one for
        // the reply block, so a slip in the one declaration shows at once.
        std::size_t colons = 0;
        for (char c : m.selector) colons += c == ':' ? 1 : 0;
        // Two arguments need three colons, as in "setPowerMode:scope:reply:". An empty selector
        // fails the count at the latest, so back() is never called on it.
        if (m.selector.rfind(m.name, 0) != 0 || colons != m.arguments.size() + 1 ||
            m.selector.back() != ':') {
            throw Error(std::string("The selector ") + m.selector + " of " + name +
                        " does not fit its method " + m.name);
        }
        for (Kind k : m.arguments) {
            if (k == Kind::optionalString) {
                throw Error(std::string("The method ") + m.selector + " of " + name +
                            " takes an optional string, which only a reply may carry");
            }
        }
        // find returns the first match, so a second method with the same selector could never be
        // reached.
        if (!seen.insert(m.selector).second) {
            throw Error(std::string("The selector ") + m.selector + " is declared twice in " +
                        name);
        }
    }
    Interface i;
    i.name = name;
    i.methods = std::move(methods);
    return i;
}

}  // namespace detail
}  // namespace tw::platform::xpc
