#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Protocols of the service link, declared once and turned into both ends by a macro:
//
//   #define MY_METHODS(M)
//       M(versionWithReply, "versionWithReply:", std::string)
//       M(setPowerMode, "setPowerMode:scope:reply:", std::optional<std::string>,
//         std::int64_t, std::string)
//
// (the lines of the entry list joined with backslashes)
//   TW_XPC_PROTOCOL(MyProtocol, MY_METHODS)
//
// Each entry names the method, its selector on the wire, the type its reply block takes, and
// the types of its arguments. The macro declares the abstract class `MyProtocol` (one pure
// virtual method per entry, taking the arguments and then the reply block), the client proxy
// `MyProtocolProxy` that sends each call over a connection, and `MyProtocol::xpcInterface()`, the
// table from which a connection decodes and dispatches incoming calls. Arguments are Boolean,
// unsigned 8-bit, signed 64-bit or string; a reply block takes a string or an optional string,
// and every method answers through its reply block exactly once.
namespace tw::platform::xpc {

// What a method's reply block takes.
template <class R>
using Reply = std::function<void(R)>;

// The types that may cross the link.
enum class Kind { boolean, uint8, int64, string, optionalString };

std::string_view kindName(Kind kind);

// One value on the wire; monostate is the absent optional string.
using Value = std::variant<std::monostate, bool, std::uint8_t, std::int64_t, std::string>;

template <class T>
struct KindOf;
template <>
struct KindOf<bool> {
    static constexpr Kind kind = Kind::boolean;
    static Value to(bool v) { return v; }
    static bool from(Value&& v) { return std::get<bool>(v); }
};
template <>
struct KindOf<std::uint8_t> {
    static constexpr Kind kind = Kind::uint8;
    static Value to(std::uint8_t v) { return v; }
    static std::uint8_t from(Value&& v) { return std::get<std::uint8_t>(v); }
};
template <>
struct KindOf<std::int64_t> {
    static constexpr Kind kind = Kind::int64;
    static Value to(std::int64_t v) { return v; }
    static std::int64_t from(Value&& v) { return std::get<std::int64_t>(v); }
};
template <>
struct KindOf<std::string> {
    static constexpr Kind kind = Kind::string;
    static Value to(std::string v) { return Value(std::move(v)); }
    static std::string from(Value&& v) { return std::get<std::string>(std::move(v)); }
};
template <>
struct KindOf<std::optional<std::string>> {
    static constexpr Kind kind = Kind::optionalString;
    static Value to(std::optional<std::string> v) { return v ? Value(std::move(*v)) : Value(); }
    static std::optional<std::string> from(Value&& v) {
        if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
        return std::get<std::string>(std::move(v));
    }
};

// Base of every protocol class and of every object a connection exports or hands out as a proxy;
// a caller finds out what an object adopts with dynamic_cast (the proxy of a connection without
// a remote interface adopts nothing).
class Object {
  public:
    virtual ~Object() = default;
};

// Delivers a reply to the caller; only the first call counts.
using ReplySink = std::function<void(Value)>;

struct Method {
    std::string name;
    std::string selector;
    std::vector<Kind> arguments;
    Kind reply;
    // Calls the method on `object` (which must adopt the protocol) with decoded arguments.
    std::function<void(Object& object, std::vector<Value>&& arguments, ReplySink reply)> invoke;
};

// Where a proxy sends its calls (implemented by the connection).
class Channel {
  public:
    virtual ~Channel() = default;
    virtual void send(const std::string& selector, std::vector<Value> arguments,
                      std::function<void(Value)> onReply) = 0;
};

// The description of a protocol: its methods, how to tell whether an object adopts it, and how
// to make a proxy of it.
class Interface {
  public:
    std::string name;
    std::vector<Method> methods;
    std::function<bool(const Object&)> isAdoptedBy;
    std::function<std::shared_ptr<Object>(std::shared_ptr<Channel>)> makeProxy;

    const Method* find(std::string_view selector) const;
};

namespace detail {

template <class F>
struct ReplyArgument;
template <class R>
struct ReplyArgument<std::function<void(R)>> {
    using type = R;
};

template <class Tuple, std::size_t... I>
std::vector<Kind> argumentKinds(std::index_sequence<I...>) {
    return {KindOf<std::tuple_element_t<I, Tuple>>::kind...};
}

template <class P, class Fn, class Tuple, class R, std::size_t... I>
void invokeWith(P& object, Fn fn, std::vector<Value>&& args, ReplySink sink,
                std::index_sequence<I...>) {
    (object.*fn)(KindOf<std::tuple_element_t<I, Tuple>>::from(std::move(args[I]))...,
                 Reply<R>([sink = std::move(sink)](R r) { sink(KindOf<R>::to(std::move(r))); }));
}

template <class P, class... Ps>
Method makeMethod(const char* name, const char* selector, void (P::*fn)(Ps...)) {
    static_assert(sizeof...(Ps) >= 1, "every method takes a reply block last");
    using Tuple = std::tuple<std::decay_t<Ps>...>;
    constexpr std::size_t count = sizeof...(Ps) - 1;
    using R = typename ReplyArgument<std::tuple_element_t<count, Tuple>>::type;
    Method m;
    m.name = name;
    m.selector = selector;
    m.arguments = argumentKinds<Tuple>(std::make_index_sequence<count>{});
    m.reply = KindOf<R>::kind;
    m.invoke = [fn](Object& object, std::vector<Value>&& args, ReplySink sink) {
        invokeWith<P, decltype(fn), Tuple, R>(dynamic_cast<P&>(object), fn, std::move(args),
                                              std::move(sink), std::make_index_sequence<count>{});
    };
    return m;
}

// Checks the table once (selectors unique and spelled after their method) and completes it.
Interface finishInterface(const char* name, std::vector<Method> methods);

template <class P, class ProxyType>
Interface makeInterface(const char* name, std::vector<Method> methods) {
    Interface i = finishInterface(name, std::move(methods));
    i.isAdoptedBy = [](const Object& o) { return dynamic_cast<const P*>(&o) != nullptr; };
    i.makeProxy = [](std::shared_ptr<Channel> channel) -> std::shared_ptr<Object> {
        return std::make_shared<ProxyType>(std::move(channel));
    };
    return i;
}

class ProxyBase {
  public:
    explicit ProxyBase(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

  protected:
    template <class R>
    void call(const char* selector, std::vector<Value> arguments, Reply<R> reply) {
        channel_->send(selector, std::move(arguments), [reply = std::move(reply)](Value v) mutable {
            reply(KindOf<R>::from(std::move(v)));
        });
    }

  private:
    std::shared_ptr<Channel> channel_;
};

}  // namespace detail
}  // namespace tw::platform::xpc

#define TW_XPC_DETAIL_CAT_I(a, b) a##b
#define TW_XPC_DETAIL_CAT(a, b) TW_XPC_DETAIL_CAT_I(a, b)
#define TW_XPC_DETAIL_COUNT_I(a, b, c, d, n, ...) n
#define TW_XPC_DETAIL_COUNT(...) TW_XPC_DETAIL_COUNT_I(__VA_OPT__(__VA_ARGS__, ) 4, 3, 2, 1, 0, )

#define TW_XPC_DETAIL_PARAMS_0()
#define TW_XPC_DETAIL_PARAMS_1(A) A a0,
#define TW_XPC_DETAIL_PARAMS_2(A, B) A a0, B a1,
#define TW_XPC_DETAIL_PARAMS_3(A, B, C) A a0, B a1, C a2,
#define TW_XPC_DETAIL_PARAMS_4(A, B, C, D) A a0, B a1, C a2, D a3,
#define TW_XPC_DETAIL_PARAMS(...) \
    TW_XPC_DETAIL_CAT(TW_XPC_DETAIL_PARAMS_, TW_XPC_DETAIL_COUNT(__VA_ARGS__))(__VA_ARGS__)

#define TW_XPC_DETAIL_TO(T, a) ::tw::platform::xpc::KindOf<T>::to(std::move(a))
#define TW_XPC_DETAIL_VALUES_0()
#define TW_XPC_DETAIL_VALUES_1(A) TW_XPC_DETAIL_TO(A, a0)
#define TW_XPC_DETAIL_VALUES_2(A, B) TW_XPC_DETAIL_TO(A, a0), TW_XPC_DETAIL_TO(B, a1)
#define TW_XPC_DETAIL_VALUES_3(A, B, C) \
    TW_XPC_DETAIL_TO(A, a0), TW_XPC_DETAIL_TO(B, a1), TW_XPC_DETAIL_TO(C, a2)
#define TW_XPC_DETAIL_VALUES_4(A, B, C, D)                                     \
    TW_XPC_DETAIL_TO(A, a0), TW_XPC_DETAIL_TO(B, a1), TW_XPC_DETAIL_TO(C, a2), \
        TW_XPC_DETAIL_TO(D, a3)
#define TW_XPC_DETAIL_VALUES(...) \
    TW_XPC_DETAIL_CAT(TW_XPC_DETAIL_VALUES_, TW_XPC_DETAIL_COUNT(__VA_ARGS__))(__VA_ARGS__)

#define TW_XPC_DETAIL_DECLARE(name, selector, R, ...) \
    virtual void name(__VA_ARGS__ __VA_OPT__(, )::tw::platform::xpc::Reply<R> reply) = 0;

#define TW_XPC_DETAIL_FORWARD(name, selector, R, ...)                                          \
    void name(TW_XPC_DETAIL_PARAMS(__VA_ARGS__)::tw::platform::xpc::Reply<R> reply) override { \
        call<R>(selector, {TW_XPC_DETAIL_VALUES(__VA_ARGS__)}, std::move(reply));              \
    }

#define TW_XPC_DETAIL_ENTRY(name, selector, R, ...) \
    ::tw::platform::xpc::detail::makeMethod(#name, selector, &XpcProtocol::name),

#define TW_XPC_PROTOCOL(Name, METHODS)                                                     \
    class Name : public virtual ::tw::platform::xpc::Object {                              \
      public:                                                                              \
        using XpcProtocol = Name;                                                          \
        METHODS(TW_XPC_DETAIL_DECLARE)                                                     \
        static const ::tw::platform::xpc::Interface& xpcInterface();                       \
    };                                                                                     \
    class Name##Proxy final : public Name, public ::tw::platform::xpc::detail::ProxyBase { \
      public:                                                                              \
        using ::tw::platform::xpc::detail::ProxyBase::ProxyBase;                           \
        METHODS(TW_XPC_DETAIL_FORWARD)                                                     \
    };                                                                                     \
    inline const ::tw::platform::xpc::Interface& Name::xpcInterface() {                    \
        static const ::tw::platform::xpc::Interface interface =                            \
            ::tw::platform::xpc::detail::makeInterface<Name, Name##Proxy>(                 \
                #Name, {METHODS(TW_XPC_DETAIL_ENTRY)});                                    \
        return interface;                                                                  \
    }
