#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "macsim/Machine.hpp"
#include "macsim/RequestRouter.hpp"
#include "platform/mac/Transport.hpp"
#include "platform/process/Process.hpp"

// A simulated Mac inside this process, for unit tests: the same machine and request handlers as
// the daemon, reached through transports that call the router directly under one lock. Each
// transport speaks for one uid, so a test can be root or not. Events (notifications,
// power-source changes) are delivered on the calling thread after the request that caused them,
// or when deliverEvents() is called.
namespace tw::macsim {

class InProcessMac : public std::enable_shared_from_this<InProcessMac> {
  public:
    // Manual time unless the config says otherwise.
    static std::shared_ptr<InProcessMac> create(MachineConfig config);
    static std::shared_ptr<InProcessMac> create(std::string_view profileName, uid_t rootUid = 0);

    // A transport whose peer is `uid` (the Mac's root when none is given).
    std::shared_ptr<platform::mac::Transport> transport(std::optional<uid_t> uid = std::nullopt);

    // Runs the Mac's stand-in tools ("/usr/bin/pmset", "/usr/sbin/system_profiler") as `uid`
    // without a process: the tool's answer comes straight from the machine. A tool whose delay
    // is longer than the request's time-out counts as timed out; shorter delays are not waited.
    std::shared_ptr<platform::process::ProcessRunner> toolRunner(
        std::optional<uid_t> uid = std::nullopt);

    // A request on the control socket, as `macsim ctl` sends it; answers the reply.
    OrderedJson control(const OrderedJson& request);

    // Runs `f` on the machine under the lock, then delivers the events it caused.
    template <class F>
    auto withMachine(F&& f) {
        struct Deliver {
            InProcessMac* self;
            ~Deliver() { self->deliverEvents(); }
        } deliver{this};
        std::lock_guard lock(mutex_);
        return f(*machine_);
    }

    void deliverEvents();

    uid_t rootUid() const { return rootUid_; }

  private:
    class Link;
    friend class Link;
    struct Subscriber {
        SubscriptionRequest request;
        std::function<void(const platform::mac::Event&)> handler;
    };

    explicit InProcessMac(MachineConfig config);
    OrderedJson call(const OrderedJson& request, const RequestContext& context);
    int addSubscriber(Subscriber subscriber);
    void removeSubscriber(int id);

    uid_t rootUid_;
    std::recursive_mutex mutex_;
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<RequestRouter> router_;
    std::mutex subscribersMutex_;
    // Serialises delivery, so a subscriber is never called once its removal returned; recursive
    // because a handler may itself subscribe, cancel or send requests.
    std::recursive_mutex deliveryMutex_;
    std::map<int, Subscriber> subscribers_;
    int nextSubscriber_ = 1;
};

}  // namespace tw::macsim
