/*
 * Stores preference values by user, domain and key, and turns them into a JSON array and back.
 * Reading leaves the store as it is, while synchronising goes through domain(), which creates what
 * is missing.
 */
#include "macsim/Preferences.hpp"

namespace tw::macsim {

std::optional<OrderedJson> Preferences::value(uid_t user, std::string_view domain,
                                              std::string_view key) const {
    auto u = domains_.find(user);
    if (u == domains_.end()) return std::nullopt;
    auto d = u->second.find(domain);
    if (d == u->second.end()) return std::nullopt;
    auto k = d->second.find(std::string(key));
    if (k == d->second.end()) return std::nullopt;
    // A copy, so later changes to the store do not reach the caller.
    return *k;
}

OrderedJson& Preferences::domain(uid_t user, std::string_view domain) {
    auto& stored = domains_[user][std::string(domain)];
    // A new entry starts as JSON null; it must be an object before keys are set or erased.
    if (!stored.is_object()) stored = OrderedJson::object();
    return stored;
}

void Preferences::synchronize(uid_t user, std::string_view domain, const OrderedJson& set,
                              const std::vector<std::string>& remove) {
    auto& stored = this->domain(user, domain);
    for (auto it = set.begin(); it != set.end(); ++it) stored[it.key()] = it.value();
    // Removal comes last, so a key named in both lists ends up absent.
    for (const auto& key : remove) stored.erase(key);
}

OrderedJson Preferences::saved() const {
    OrderedJson preferences = OrderedJson::array();
    for (const auto& [uid, domains] : domains_) {
        for (const auto& [domain, values] : domains) {
            preferences.push_back({{"uid", uid}, {"domain", domain}, {"values", values}});
        }
    }
    return preferences;
}

void Preferences::restore(const OrderedJson& saved) {
    for (const auto& entry : saved) {
        if (!entry.is_object() || !entry.value("uid", OrderedJson()).is_number_unsigned() ||
            !entry.value("domain", OrderedJson()).is_string() ||
            !entry.value("values", OrderedJson()).is_object()) {
            continue;
        }
        // Replaces the whole domain; domains the array does not mention stay as they were.
        domains_[uid_t(entry["uid"].get<std::uint64_t>())][entry["domain"].get<std::string>()] =
            entry["values"];
    }
}

}  // namespace tw::macsim
