/*
 * Answers class lookups, allocations and messages by sending each as one request to the simulated
 * Mac and translating the reply. The usual order is openFramework, lookUpClass, then alloc and
 * send with the references obtained. The one thing remembered locally is the set of opened
 * framework paths, guarded by the mutex, which decides whether lookUpClass admits to a class.
 * Failed calls become empty results, except in send, which also passes the reason on.
 */
#include "platform/objc/Runtime.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/fs/MacPaths.hpp"
#include "platform/mac/Protocol.hpp"

namespace tw::platform::objc {

namespace proto = mac::protocol;
namespace field = mac::protocol::clientField;

MacObjectRuntime::MacObjectRuntime(std::shared_ptr<mac::Transport> transport)
    : transport_(std::move(transport)) {}

bool MacObjectRuntime::openFramework(std::string_view macPath) {
    // Looked at beneath the Mac's disk this program holds, as loading it would.
    int fd = platform::openMacFile(macPath, O_PATH);
    if (fd < 0) return false;
    // O_PATH yields a handle good for fstat but not for reading, so nothing is loaded here:
    // success means that the path leads to a regular file, and a directory is refused.
    struct stat info {};
    const bool isFile = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!isFile) return false;
    std::lock_guard lock(mutex_);
    // Stored as spelled. lookUpClass compares this text with the framework named in the reply, so
    // another spelling of the same path does not count as opened.
    openedFrameworks_.insert(std::string(macPath));
    return true;
}

std::optional<ClassRef> MacObjectRuntime::lookUpClass(std::string_view name) {
    try {
        OrderedJson reply = mac::transportOrSystem(transport_)
                                ->call({{std::string(proto::kOp), proto::op::objcClass},
                                        {field::name, std::string(name)}});
        if (!reply.value(proto::kOk, false) || !reply.value(field::found, false)) {
            return std::nullopt;
        }
        std::string framework = reply.value(field::framework, std::string());
        {
            std::lock_guard lock(mutex_);
            // A class whose reply names no framework needs no opening first. Otherwise the caller
            // sees the same empty answer as for an unknown class.
            if (!framework.empty() && !openedFrameworks_.count(framework)) return std::nullopt;
        }
        // In this reply className carries the numeric id, while alloc sends the class's name under
        // the same key.
        return ClassRef{reply.value(field::className, std::uint64_t(0)), std::string(name)};
    } catch (const tw::Error&) {
        return std::nullopt;
    }
}

std::optional<std::string> MacObjectRuntime::instanceMethodTypeEncoding(const ClassRef& cls,
                                                                        std::string_view selector) {
    try {
        OrderedJson reply =
            mac::transportOrSystem(transport_)
                ->call({{std::string(proto::kOp), proto::op::objcClass}, {field::name, cls.name}});
        if (!reply.value(proto::kOk, false) || !reply.value(field::found, false)) {
            return std::nullopt;
        }
        // Fetches the whole class again by name and searches its methods; cls.id plays no part. An
        // entry that matches but has no string encoding is passed over, and the search goes on.
        for (const auto& method : reply.value(field::methods, OrderedJson::array())) {
            if (method.is_object() && method.value(field::selector, std::string()) == selector) {
                auto types = method.find(field::types);
                if (types != method.end() && types->is_string()) return types->get<std::string>();
            }
        }
        return std::nullopt;
    } catch (const tw::Error&) {
        return std::nullopt;
    }
}

ObjectRef MacObjectRuntime::alloc(const ClassRef& cls) {
    try {
        OrderedJson reply = mac::transportOrSystem(transport_)
                                ->call({{std::string(proto::kOp), proto::op::objcAlloc},
                                        {field::className, cls.name}});
        // A refusal gives id 0, the nil object, which tests false and which send accepts without
        // contacting the Mac.
        if (!reply.value(proto::kOk, false)) return {};
        return ObjectRef{reply.value(field::object, std::uint64_t(0))};
    } catch (const tw::Error&) {
        return {};
    }
}

MessageResult MacObjectRuntime::send(ObjectRef receiver, std::string_view selector,
                                     std::vector<Argument> arguments) {
    // Nil yields value 0 and no error description, so the result alone does not show that no
    // message was sent.
    if (!receiver) return {};
    OrderedJson args = OrderedJson::array();
    for (const auto& a : arguments) {
        // Each alternative keeps its JSON type, integer or string, and the arguments keep their
        // order.
        std::visit([&](const auto& v) { args.push_back(v); }, a);
    }
    try {
        OrderedJson reply = mac::transportOrSystem(transport_)
                                ->call({{std::string(proto::kOp), proto::op::objcSend},
                                        {field::object, receiver.id},
                                        {field::selector, std::string(selector)},
                                        {field::args, args}});
        if (!reply.value(proto::kOk, false)) {
            // The runtime would have crashed on an unknown selector; we answer nil with the
            // reason instead, which callers treat like any reported failure.
            return {0, reply.value(std::string(proto::kError), std::string("message failed"))};
        }
        MessageResult result;
        result.value = reply.value(field::value, std::uint64_t(0));
        // The request can succeed while the method itself reports an error, so callers should look
        // at errorDescription as well as value.
        if (auto e = reply.find(field::errorDescription); e != reply.end() && e->is_string()) {
            result.errorDescription = e->get<std::string>();
        }
        return result;
    } catch (const tw::Error& e) {
        return {0, std::string(e.what())};
    }
}

ObjectRuntime& systemObjectRuntime() {
    // Built on first use without a transport, so its calls follow whichever system transport is
    // installed at the time. The opened frameworks are shared by all users of this instance.
    static MacObjectRuntime runtime;
    return runtime;
}

}  // namespace tw::platform::objc
