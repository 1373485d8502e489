/*
 * Routes lookups, opens, struct calls and closes to providers inside this process, through one
 * mutex-guarded registry that maps class names to providers and port numbers to objects. A caller
 * looks up a service object, opens a connection on it, calls through that connection and closes
 * it; the service object is released separately. Open, struct and close calls reach a provider
 * after the mutex is dropped, on a pointer taken out of the tables, so a provider may itself call
 * back in here.
 */
#include "platform/iokit/IOKit.hpp"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tw::platform::iokit {

namespace {

// The calling task's port; any fixed non-null name will do, there is only one task here.
constexpr Port kTaskSelfPort = 0x203;

// What a port stands for. The kind keeps the two lifetimes apart: objectRelease takes services,
// serviceClose and struct calls take connections, and a port passed to the wrong one is refused
// with its entry left in place.
struct Object {
    enum class Kind { service, connection } kind = Kind::service;
    std::shared_ptr<Service> service;
    Caller caller;  // for connections: who opened it
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Service>, std::less<>> services;
    std::unordered_map<Port, Object> objects;
    Port nextPort = 0x1003;

    // The caller must hold the mutex, as nothing is locked here. The first port handed out is
    // 0x1003; the counter steps over 0 and the task port, so neither comes to name an object.
    Port add(Object object) {
        Port port = nextPort++;
        if (nextPort == kNullPort || nextPort == kTaskSelfPort) ++nextPort;
        objects.emplace(port, std::move(object));
        return port;
    }
};

// Built on the first call, so a provider registered while other globals are still being
// constructed finds it ready.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

Caller currentCaller() {
    return Caller{static_cast<std::uint32_t>(::geteuid()), static_cast<std::int32_t>(::getpid())};
}

ReturnCode Service::open(const Caller&, std::uint32_t) {
    return kReturnSuccess;
}

void Service::close(const Caller&) {}

std::shared_ptr<Service> Service::newUserClient(const Caller&, std::uint32_t) {
    return nullptr;
}

void registerService(std::string className, std::shared_ptr<Service> service) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.services[std::move(className)] = std::move(service);
}

void unregisterService(std::string_view className, const Service* service) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.services.find(className);
    if (it != r.services.end() && it->second.get() == service) r.services.erase(it);
}

ServiceRegistration::ServiceRegistration(std::string className, std::shared_ptr<Service> service)
    : className_(std::move(className)), service_(std::move(service)) {
    registerService(className_, service_);
}

// The moved-from object is left with a null service_, which its destructor takes as nothing to
// unregister; the name stays registered until the new owner goes.
ServiceRegistration::ServiceRegistration(ServiceRegistration&& other) noexcept
    : className_(std::move(other.className_)), service_(std::move(other.service_)) {}

ServiceRegistration::~ServiceRegistration() {
    if (service_) unregisterService(className_, service_.get());
}

Matching serviceMatching(std::string_view className) {
    return Matching{std::string(className)};
}

Port getMatchingService(Port mainPort, const Matching& matching) {
    if (mainPort != kMainPortDefault) return kNullPort;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.services.find(matching.className);
    // A name registered with a null pointer counts as absent, so a service object always holds a
    // provider that serviceOpen can call without a check.
    if (it == r.services.end() || !it->second) return kNullPort;
    // Each lookup makes a new port, even for the same service, and each needs its own release. The
    // object shares ownership of the provider, so it outlasts an unregister.
    return r.add(Object{Object::Kind::service, it->second, Caller{}});
}

ReturnCode objectRelease(Port object) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.objects.find(object);
    // A user client is closed with serviceClose, not released.
    if (it == r.objects.end() || it->second.kind != Object::Kind::service) {
        return kReturnBadArgument;
    }
    r.objects.erase(it);
    return kReturnSuccess;
}

Port taskSelf() {
    return kTaskSelfPort;
}

ReturnCode serviceOpen(Port service, Port owningTask, std::uint32_t type, Port* connection) {
    if (connection == nullptr || owningTask != kTaskSelfPort) return kReturnBadArgument;
    auto& r = registry();
    std::shared_ptr<Service> provider;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.objects.find(service);
        if (it == r.objects.end() || it->second.kind != Object::Kind::service) {
            return kReturnBadArgument;
        }
        // This copy keeps the provider alive if another thread releases the service port during
        // the open.
        provider = it->second.service;
    }
    const Caller caller = currentCaller();
    // The provider may be slow (a socket); no lock is held while it decides.
    ReturnCode result = kReturnError;
    try {
        result = provider->open(caller, type);
    } catch (...) {
        // A provider that throws is a provider that failed; the caller sees a result code.
        result = kReturnError;
    }
    if (result != kReturnSuccess) return result;
    std::shared_ptr<Service> client;
    try {
        client = provider->newUserClient(caller, type);
    } catch (...) {
        // Making one can only fail for lack of memory; the provider forgets the open again.
        try {
            provider->close(caller);
        } catch (...) {
        }
        return kReturnNoMemory;
    }
    std::lock_guard lock(r.mutex);
    *connection = r.add(
        Object{Object::Kind::connection, client ? std::move(client) : std::move(provider), caller});
    return kReturnSuccess;
}

ReturnCode serviceClose(Port connection) {
    auto& r = registry();
    Object closed;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.objects.find(connection);
        if (it == r.objects.end() || it->second.kind != Object::Kind::connection) {
            return kReturnBadArgument;
        }
        // Taken out of the table before the provider hears of it, so a second close of the same
        // port, even from another thread, gets kReturnBadArgument and the provider is told once.
        closed = std::move(it->second);
        r.objects.erase(it);
    }
    try {
        closed.service->close(closed.caller);
    } catch (...) {
        // Closing always succeeds for the caller; the handle is gone either way.
    }
    return kReturnSuccess;
}

ReturnCode connectCallStructMethod(Port connection, std::uint32_t selector, const void* input,
                                   std::size_t inputSize, void* output, std::size_t* outputSize) {
    // A null buffer passes only with size 0. A refusal here, or for a port that is not open,
    // leaves *outputSize as the caller set it.
    if ((input == nullptr && inputSize != 0) || outputSize == nullptr ||
        (output == nullptr && *outputSize != 0)) {
        return kReturnBadArgument;
    }
    auto& r = registry();
    std::shared_ptr<Service> provider;
    Caller caller;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.objects.find(connection);
        if (it == r.objects.end() || it->second.kind != Object::Kind::connection) {
            return kReturnNotOpen;
        }
        provider = it->second.service;
        // The identity recorded at open, not the present one: a process that changes its effective
        // user afterwards still calls as the user that opened.
        caller = it->second.caller;
    }
    std::span<const std::uint8_t> in(static_cast<const std::uint8_t*>(input), inputSize);
    std::span<std::uint8_t> out(static_cast<std::uint8_t*>(output), *outputSize);
    // The provider's own count, cut to the room below: with room for 80 bytes and a claim of 100,
    // the caller is told 80.
    std::size_t written = 0;
    ReturnCode result = kReturnError;
    try {
        result = provider->callStructMethod(caller, selector, in, out, written);
    } catch (...) {
        // The provider may have set a count before it threw; the caller is told of no bytes.
        written = 0;
        result = kReturnError;
    }
    *outputSize = std::min(written, out.size());
    return result;
}

}  // namespace tw::platform::iokit
