/*
 * Posts notifications as single requests and keeps one transport subscription per registered
 * handler, filed under an integer token. Transport errors and refusals come back as status codes.
 * The mutex guards the token counter and the map, and is not held while a subscription is opened
 * or destroyed.
 */
#include "platform/notify/Notify.hpp"

#include <nlohmann/json.hpp>

#include "platform/mac/Protocol.hpp"

namespace tw::platform::notify {

namespace proto = mac::protocol;
namespace field = mac::protocol::clientField;

MacNotifyCenter::MacNotifyCenter(std::shared_ptr<mac::Transport> transport)
    : transport_(std::move(transport)) {}

MacNotifyCenter::~MacNotifyCenter() {
    // Declared outside the locked block so the subscriptions end after the mutex is released; a
    // handler still running may itself need that mutex.
    std::map<int, std::unique_ptr<mac::Subscription>> registrations;
    {
        std::lock_guard lock(mutex_);
        registrations.swap(registrations_);
    }
}

std::uint32_t MacNotifyCenter::post(std::string_view name) {
    if (name.empty()) return statusInvalidName;
    try {
        OrderedJson reply = mac::transportOrSystem(transport_)
                                ->call({{std::string(proto::kOp), proto::op::notifyPost},
                                        {field::name, std::string(name)}});
        if (!reply.value(proto::kOk, false)) return statusFailed;
        return reply.value(field::status, std::uint32_t(statusFailed));
    } catch (const tw::Error&) {
        return statusFailed;
    }
}

Registration MacNotifyCenter::registerHandler(std::string name, std::function<void()> handler) {
    if (name.empty()) return {statusInvalidName, -1};
    // A copy for the handler's filter, since name is moved into the subscription list.
    std::string wanted = name;
    auto subscription =
        mac::transportOrSystem(transport_)
            ->subscribe({std::move(name)}, false,
                        [wanted, handler = std::move(handler)](const mac::Event& e) {
                            if (e.kind == proto::event::notify && e.name == wanted) handler();
                        });
    if (!subscription) return {statusFailed, -1};
    std::lock_guard lock(mutex_);
    // Tokens count up from 1 and are not reused, so a cancelled one stays invalid and -1 never
    // names a registration.
    int token = nextToken_++;
    registrations_[token] = std::move(subscription);
    return {statusOK, token};
}

std::uint32_t MacNotifyCenter::cancel(int token) {
    // Outlives the lock below, so delivery is stopped with the mutex free.
    std::unique_ptr<mac::Subscription> subscription;
    {
        std::lock_guard lock(mutex_);
        auto it = registrations_.find(token);
        if (it == registrations_.end()) return statusInvalidToken;
        subscription = std::move(it->second);
        registrations_.erase(it);
    }
    return statusOK;  // the subscription's destructor stops delivery
}

NotifyCenter& systemNotifyCenter() {
    static MacNotifyCenter center;
    return center;
}

}  // namespace tw::platform::notify
