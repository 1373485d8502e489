/*
 * Keeps macOS's charge limit in step across the live setting, root's preferences and a short
 * history of registrations. Changes made through set() and setEnabled() go from the setting out to
 * the preferences and then to registerCurrent(), while reload() goes the other way, from the
 * preferences into the setting. Both directions end in registerCurrent(), which is the source of
 * what battlimitListing() prints.
 */
#include "macsim/MacOSLimit.hpp"

#include "platform/mac/MacNames.hpp"

namespace tw::macsim {

namespace names = platform::mac::names;

namespace {

constexpr std::size_t kMaxBattlimitEntries = 4;

}  // namespace

MacOSLimit::MacOSLimit(Preferences& preferences, const ServiceFaults& faults, uid_t rootUid,
                       int defaultPercent)
    : preferences_(preferences), faults_(faults), rootUid_(rootUid) {
    state_.limitPercent = defaultPercent;
}

void MacOSLimit::writePreferences() {
    auto& stored = preferences_.domain(rootUid_, names::topOffProtectionDomain);
    stored[std::string(names::featureStateKey)] = state_.enabled ? 1 : 0;
    stored[std::string(names::limitValueKey)] = state_.limitPercent;
}

void MacOSLimit::reload() {
    auto state =
        preferences_.value(rootUid_, names::topOffProtectionDomain, names::featureStateKey);
    auto limit = preferences_.value(rootUid_, names::topOffProtectionDomain, names::limitValueKey);
    // Only the integer 1 means on, and another integer means off. A limit outside 1 to 100, such
    // as 150, is passed over and the old one stays.
    if (state && state->is_number_integer()) state_.enabled = state->get<long long>() == 1;
    if (limit && limit->is_number_integer()) {
        long long value = limit->get<long long>();
        if (value >= 1 && value <= 100) state_.limitPercent = int(value);
    }
    registerCurrent();
}

void MacOSLimit::registerCurrent() {
    // registered_ stays untouched here, so the first call after the fault ends still sees the
    // difference and registers.
    if (faults_.battlimitUnregistered) return;
    MacOSLimitState now = state_;
    // While the limit is off, a different percentage is no new registration.
    if (registered_ && registered_->enabled == now.enabled &&
        (!now.enabled || registered_->limitPercent == now.limitPercent)) {
        return;
    }
    // Going from 80 to 70 leaves 80 terminated and 70 live; switching off terminates both and adds
    // none.
    for (auto& entry : battlimitEntries_) entry.terminated = true;
    if (now.enabled) battlimitEntries_.push_back({now.limitPercent, false});
    // The oldest go first, so the live entry at the back survives.
    while (battlimitEntries_.size() > kMaxBattlimitEntries)
        battlimitEntries_.erase(battlimitEntries_.begin());
    registered_ = now;
}

void MacOSLimit::setEnabled(bool enabled) {
    state_.enabled = enabled;
    writePreferences();
    registerCurrent();
}

void MacOSLimit::set(MacOSLimitState state) {
    state_ = state;
    writePreferences();
    registerCurrent();
}

std::string MacOSLimit::battlimitListing() const {
    std::string out = "Battery charge limits:\n";
    if (battlimitEntries_.empty()) return out + " (none)\n";
    for (const auto& entry : battlimitEntries_) {
        out += "{\n";
        out += "    clientName = \"com.apple.smartcharging\";\n";
        out += entry.terminated ? "    Terminated = 1;\n" : "    Terminated = 0;\n";
        out += "    chargeSocLimitSoc = " + std::to_string(entry.limit) + ";\n";
        out += "    chargeSocLimitType = 1;\n";
        out += "}\n";
    }
    return out;
}

}  // namespace tw::macsim
