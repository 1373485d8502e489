/*
 * Runs a simulated Mac's requests as plain function calls. A Link stamps each request with its uid
 * and the client channel and passes it to the router under mutex_, while control() uses the
 * control channel; both then call deliverEvents() on the same thread. Tool runs take the same
 * path, because ToolRunner sends its request through a transport. Subscriptions sit in a separate
 * map with its own lock, and deliverEvents() matches what the machine queued against that map
 * after releasing mutex_.
 */
#include "macsim/InProcessMac.hpp"

#include "platform/Error.hpp"
#include "platform/mac/MacNames.hpp"
#include "platform/mac/Protocol.hpp"

namespace tw::macsim {

namespace proto = platform::mac::protocol;
namespace clientField = platform::mac::protocol::clientField;

// Shares ownership of the Mac, so a transport still held by a client keeps the machine and its
// router alive.
class InProcessMac::Link : public platform::mac::Transport {
  public:
    Link(std::shared_ptr<InProcessMac> mac, uid_t uid) : mac_(std::move(mac)), uid_(uid) {}

    OrderedJson call(const OrderedJson& request) override {
        RequestContext context{Channel::client, uid_, 0};
        return mac_->call(request, context);
    }

    std::string callBinary(std::string_view payload) override {
        RequestContext context{Channel::client, uid_, 0};
        std::string reply;
        {
            // Binary frames skip the JSON round trip but take the same lock as call(). The inner
            // scope releases it before events go out, so this function does not hold the machine
            // while handlers run.
            std::lock_guard lock(mac_->mutex_);
            reply = mac_->router_->handleSMCFrame(payload, context);
        }
        mac_->deliverEvents();
        return reply;
    }

    std::unique_ptr<platform::mac::Subscription> subscribe(
        std::vector<std::string> notifyNames, bool powerSources,
        std::function<void(const platform::mac::Event&)> handler) override {
        SubscriptionRequest request;
        request.names.insert(notifyNames.begin(), notifyNames.end());
        request.powerSources = powerSources;
        int id = mac_->addSubscriber({std::move(request), std::move(handler)});
        return std::make_unique<Registration>(mac_, id);
    }

  private:
    // Lives exactly as long as the subscription: destroying it unsubscribes. It holds the Mac
    // itself rather than the Link, so it may outlive the transport that made it.
    class Registration : public platform::mac::Subscription {
      public:
        Registration(std::shared_ptr<InProcessMac> mac, int id) : mac_(std::move(mac)), id_(id) {}
        ~Registration() override { mac_->removeSubscriber(id_); }

      private:
        std::shared_ptr<InProcessMac> mac_;
        int id_;
    };

    std::shared_ptr<InProcessMac> mac_;
    uid_t uid_;
};

std::shared_ptr<InProcessMac> InProcessMac::create(MachineConfig config) {
    // The constructor is private, so std::make_shared could not reach it. Shared ownership is
    // required because transport() calls shared_from_this().
    return std::shared_ptr<InProcessMac>(new InProcessMac(std::move(config)));
}

std::shared_ptr<InProcessMac> InProcessMac::create(std::string_view profileName, uid_t rootUid) {
    auto profile = findProfile(profileName);
    if (!profile) throw tw::Error("Unknown Mac profile " + std::string(profileName));
    MachineConfig config;
    config.profile = std::move(*profile);
    config.rootUid = rootUid;
    config.manualTime = true;
    return create(std::move(config));
}

// Initialisation follows the declaration order in the class: rootUid_ is read before config is
// moved away, and the machine exists before the router is given a reference to it.
InProcessMac::InProcessMac(MachineConfig config)
    : rootUid_(config.rootUid),
      machine_(std::make_unique<Machine>(std::move(config))),
      router_(std::make_unique<RequestRouter>(*machine_)) {}

std::shared_ptr<platform::mac::Transport> InProcessMac::transport(std::optional<uid_t> uid) {
    return std::make_shared<Link>(shared_from_this(), uid.value_or(rootUid_));
}

OrderedJson InProcessMac::call(const OrderedJson& request, const RequestContext& context) {
    // The wire carries text: a round trip through it keeps both paths alike (key order, types).
    OrderedJson reply;
    {
        std::lock_guard lock(mutex_);
        reply =
            OrderedJson::parse(router_->handle(OrderedJson::parse(request.dump()), context).dump());
    }
    deliverEvents();
    return reply;
}

namespace {
class ToolRunner : public platform::process::ProcessRunner {
  public:
    explicit ToolRunner(std::shared_ptr<platform::mac::Transport> transport)
        : transport_(std::move(transport)) {}

    platform::process::Result run(const platform::process::Request& request) override {
        namespace names = platform::mac::names;
        platform::process::Result result;
        std::string_view op;
        if (request.executable == names::pmsetPath) {
            op = proto::op::toolPmset;
        } else if (request.executable == names::systemProfilerPath) {
            op = proto::op::toolSystemProfiler;
        } else {
            result.startError = "No such file or directory";
            return result;
        }
        OrderedJson reply = transport_->call(
            {{std::string(proto::kOp), op}, {clientField::args, request.arguments}});
        // A reply without an ok field counts as a refusal, reported as a tool that never started.
        if (!reply.value(proto::kOk, false)) {
            result.startError = reply.value(std::string(proto::kError), std::string());
            return result;
        }
        result.started = true;
        double delay = reply.value(clientField::delay, 0.0);
        // The delay is in seconds and is scaled by 1000 to compare with the time-out: a delay of
        // 2.5 against a count of 2000 gives 2500 and times out, while a delay of exactly 2.0 still
        // finishes.
        if (delay * 1000.0 > double(request.timeout.count())) {
            result.timedOut = true;
            result.terminationStatus = 15;  // ended by the terminate signal
            return result;
        }
        result.exitedNormally = true;
        // A reply that carries no status reads as 1, so a missing field is not mistaken for
        // success.
        result.terminationStatus = reply.value(clientField::status, 1);
        if (request.captureOutput) {
            result.output = reply.value(clientField::standardOutput, std::string());
        }
        return result;
    }

  private:
    std::shared_ptr<platform::mac::Transport> transport_;
};
}  // namespace

std::shared_ptr<platform::process::ProcessRunner> InProcessMac::toolRunner(
    std::optional<uid_t> uid) {
    return std::make_shared<ToolRunner>(transport(uid));
}

OrderedJson InProcessMac::control(const OrderedJson& request) {
    RequestContext context{Channel::control, rootUid_, 0};
    return call(request, context);
}

int InProcessMac::addSubscriber(Subscriber subscriber) {
    std::lock_guard lock(subscribersMutex_);
    int id = nextSubscriber_++;
    subscribers_[id] = std::move(subscriber);
    return id;
}

void InProcessMac::removeSubscriber(int id) {
    // Waits for a delivery running on another thread to finish. The delivery lock is taken before
    // the subscriber lock, as in deliverEvents(); the opposite order could deadlock.
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(subscribersMutex_);
    subscribers_.erase(id);
}

void InProcessMac::deliverEvents() {
    Outbox outbox;
    {
        std::lock_guard lock(mutex_);
        // Takes the queued events in one step under the machine lock, so two threads delivering at
        // once do not both send the same batch.
        outbox = machine_->takeOutbox();
    }
    if (outbox.notifications.empty() && !outbox.powerSourcesChanged) return;
    std::lock_guard delivery(deliveryMutex_);
    std::map<int, Subscriber> subscribers;
    {
        std::lock_guard lock(subscribersMutex_);
        // Handlers are called from a copy with subscribersMutex_ released, since that mutex is not
        // recursive and a handler may subscribe or cancel. A subscriber added meanwhile first sees
        // the next batch.
        subscribers = subscribers_;
    }
    for (auto& [id, s] : subscribers) {
        if (outbox.powerSourcesChanged && s.request.powerSources) {
            s.handler({std::string(proto::event::powerSources), ""});
        }
        for (const auto& name : outbox.notifications) {
            if (s.request.names.count(name)) s.handler({std::string(proto::event::notify), name});
        }
    }
}

}  // namespace tw::macsim
