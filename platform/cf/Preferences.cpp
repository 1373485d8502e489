/*
 * Holds preference changes in memory per domain, user and host, and trades them with the Mac as
 * JSON requests over a transport. Reads look at the held changes first and ask the Mac only when
 * the key has none. Synchronizing sends one address's changes in a single request and forgets them
 * only once the reply accepts them. One mutex guards the held changes.
 */
#include "platform/cf/Preferences.hpp"

#include "platform/mac/Protocol.hpp"

namespace tw::platform::cf {

namespace proto = mac::protocol;
namespace field = mac::protocol::clientField;

std::string_view userName(PreferencesUser user) {
    return user == PreferencesUser::current ? proto::prefsScope::current : proto::prefsScope::any;
}
std::string_view hostName(PreferencesHost host) {
    return host == PreferencesHost::current ? proto::prefsScope::current : proto::prefsScope::any;
}

MacPreferences::MacPreferences(std::shared_ptr<mac::Transport> transport)
    : transport_(std::move(transport)) {}

void MacPreferences::setValue(std::string_view key, std::optional<Value> value,
                              std::string_view domain, PreferencesUser user, PreferencesHost host) {
    std::lock_guard lock(mutex_);
    // A later change to the same key replaces the earlier one. A removal is stored as an entry
    // without a value, which keeps it distinct from a key that was never touched.
    pending_[{std::string(domain), user, host}][std::string(key)] = std::move(value);
}

std::optional<Value> MacPreferences::copyValue(std::string_view key, std::string_view domain,
                                               PreferencesUser user, PreferencesHost host) {
    {
        // The lock covers only the lookup and is released before the request, so a slow reply does
        // not hold up other callers.
        std::lock_guard lock(mutex_);
        auto d = pending_.find({std::string(domain), user, host});
        if (d != pending_.end()) {
            auto k = d->second.find(std::string(key));
            // Returns a pending removal as none too, so the Mac's old value does not show through.
            if (k != d->second.end()) return k->second;
        }
    }
    try {
        OrderedJson reply = mac::transportOrSystem(transport_)
                                ->call({{std::string(proto::kOp), proto::op::prefsCopy},
                                        {field::domain, std::string(domain)},
                                        {field::key, std::string(key)},
                                        {field::user, userName(user)},
                                        {field::host, hostName(host)}});
        // A reply without the ok field counts as a refusal. Refusal, absent value and transport
        // error all give none, so the caller cannot tell them apart.
        if (!reply.value(proto::kOk, false)) return std::nullopt;
        auto it = reply.find(field::value);
        if (it == reply.end() || it->is_null()) return std::nullopt;
        return *it;
    } catch (const tw::Error&) {
        return std::nullopt;
    }
}

bool MacPreferences::synchronize(std::string_view domain, PreferencesUser user,
                                 PreferencesHost host) {
    // Held through the request: a change made between collecting and erasing would otherwise be
    // dropped unsent.
    std::lock_guard lock(mutex_);
    Address address{std::string(domain), user, host};
    OrderedJson set = OrderedJson::object();
    OrderedJson remove = OrderedJson::array();
    // Pending {a: 1, b: none} becomes set {"a": 1} and remove ["b"]. With nothing pending the
    // request still goes out, with both empty.
    if (auto d = pending_.find(address); d != pending_.end()) {
        for (auto& [key, value] : d->second) {
            if (value)
                set[key] = *value;
            else
                remove.push_back(key);
        }
    }
    try {
        OrderedJson reply = mac::transportOrSystem(transport_)
                                ->call({{std::string(proto::kOp), proto::op::prefsSync},
                                        {field::domain, std::string(domain)},
                                        {field::user, userName(user)},
                                        {field::host, hostName(host)},
                                        {field::set, set},
                                        {field::remove, remove}});
        if (!reply.value(proto::kOk, false)) return false;
    } catch (const tw::Error&) {
        return false;
    }
    // Reached only after acceptance; the earlier returns keep the changes for another try.
    pending_.erase(address);
    return true;
}

PreferencesService& systemPreferences() {
    // Built on the first call and shared by the whole process, so all callers see the same pending
    // changes.
    static MacPreferences preferences;
    return preferences;
}

}  // namespace tw::platform::cf
