#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Stand-in for the few kernel-service calls our SMC access sits on: find a service by class,
// open a user client on it, call one of its struct methods, close it again.
//
// There is no kernel here. Whoever plays the hardware (the in-process simulated Mac in tests, or
// a client of the macsim daemon) registers a `Service` under the class name it answers for, and
// the calls below route to it. The interface is deliberately byte-oriented: a struct method is a
// request buffer in and a response buffer plus a result code out, so it can be carried over a
// socket unchanged.
namespace tw::platform::iokit {

// A port name: a handle to a service object, an open user client or a task. 0 is "none".
using Port = std::uint32_t;
// A call's result: 0 on success, otherwise one of the codes below (or a provider's own).
using ReturnCode = std::int32_t;

inline constexpr Port kNullPort = 0;
// The only main port there is; passed where a lookup wants one.
inline constexpr Port kMainPortDefault = 0;

inline constexpr ReturnCode kReturnSuccess = 0;
inline constexpr ReturnCode kReturnError = static_cast<ReturnCode>(0xe00002bc);
inline constexpr ReturnCode kReturnNoMemory = static_cast<ReturnCode>(0xe00002bd);
inline constexpr ReturnCode kReturnNoDevice = static_cast<ReturnCode>(0xe00002c0);
inline constexpr ReturnCode kReturnNotPrivileged = static_cast<ReturnCode>(0xe00002c1);
inline constexpr ReturnCode kReturnBadArgument = static_cast<ReturnCode>(0xe00002c2);
inline constexpr ReturnCode kReturnUnsupported = static_cast<ReturnCode>(0xe00002c7);
inline constexpr ReturnCode kReturnNotOpen = static_cast<ReturnCode>(0xe00002cd);
inline constexpr ReturnCode kReturnNotResponding = static_cast<ReturnCode>(0xe00002ed);
inline constexpr ReturnCode kReturnNotFound = static_cast<ReturnCode>(0xe00002f0);

// Who is calling. The provider decides what a caller may do (the simulated Mac lets only its
// root user write); callers inside this process are described by currentCaller().
struct Caller {
    std::uint32_t uid = 0;
    std::int32_t pid = 0;

    bool operator==(const Caller&) const = default;
};

Caller currentCaller();

// A kernel service that hands out user clients. Implementations must be callable from any
// thread; the routing layer holds no lock while it calls them.
class Service {
  public:
    virtual ~Service() = default;

    // Opening a user client of the given type. Anything but kReturnSuccess refuses it.
    virtual ReturnCode open(const Caller& caller, std::uint32_t type);
    // The user client of that caller was closed.
    virtual void close(const Caller& caller);

    // The object that answers the calls made on one user client, asked right after open()
    // agreed to it. A service whose user clients keep something of their own (what they have
    // learnt, say) hands out one per connection, which is then also told of its close. Null (the
    // default): the service answers every user client itself.
    virtual std::shared_ptr<Service> newUserClient(const Caller& caller, std::uint32_t type);

    // One struct method: `input` is the request; the provider fills at most output.size() bytes
    // of `output` and sets `outputSize` to how many it wrote. The answer's bytes count even when
    // the result is not kReturnSuccess: a provider may report a failure in both places.
    virtual ReturnCode callStructMethod(const Caller& caller, std::uint32_t selector,
                                        std::span<const std::uint8_t> input,
                                        std::span<std::uint8_t> output,
                                        std::size_t& outputSize) = 0;
};

// Process-wide registry of services by class name. Registering a second provider under a
// name replaces the first for new lookups; open user clients keep the provider they opened.
void registerService(std::string className, std::shared_ptr<Service> service);
// Removes the registration only while it is still `service` (so a late unregister of a
// replaced provider does not remove its successor).
void unregisterService(std::string_view className, const Service* service);

// Registers a service for the lifetime of the object.
class ServiceRegistration {
  public:
    ServiceRegistration(std::string className, std::shared_ptr<Service> service);
    ~ServiceRegistration();
    ServiceRegistration(ServiceRegistration&& other) noexcept;
    ServiceRegistration& operator=(ServiceRegistration&&) = delete;
    ServiceRegistration(const ServiceRegistration&) = delete;
    ServiceRegistration& operator=(const ServiceRegistration&) = delete;

  private:
    std::string className_;
    std::shared_ptr<Service> service_;
};

// A matching description: the class a lookup is after.
struct Matching {
    std::string className;
};

Matching serviceMatching(std::string_view className);
// The first registered service of the matching class, as a service object the caller must
// release; kNullPort when there is none.
Port getMatchingService(Port mainPort, const Matching& matching);
ReturnCode objectRelease(Port object);

// The port of the calling task, for serviceOpen.
Port taskSelf();

// Opens a user client of `type` on the service object for `owningTask` into `connection`.
ReturnCode serviceOpen(Port service, Port owningTask, std::uint32_t type, Port* connection);
ReturnCode serviceClose(Port connection);

// Calls struct method `selector` of an open user client. `*outputSize` holds the room in
// `output` on entry and the bytes written on return.
ReturnCode connectCallStructMethod(Port connection, std::uint32_t selector, const void* input,
                                   std::size_t inputSize, void* output, std::size_t* outputSize);

}  // namespace tw::platform::iokit
