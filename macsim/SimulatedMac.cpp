/*
 * Builds one Mac from a profile and lets its SMC and system settings answer for the platform's
 * own. install() passes on shared pointers to the same objects, not copies of their state.
 */
#include "macsim/SimulatedMac.hpp"

#include <cstring>
#include <utility>

#include "smc/SMCRecord.hpp"

namespace tw::macsim {

SystemSettings::SystemSettings(const MacProfile& profile)
    : arm64_(profile.arm64Setting),
      model_(profile.model),
      systemVersion_(profile.services.systemVersion),
      systemBuild_(profile.services.systemBuild) {}

namespace {

std::vector<std::uint8_t> cString(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // The terminating zero counts in the size, so "abc" gives four bytes.
    bytes.push_back(0);
    return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> SystemSettings::value(std::string_view name) const {
    if (name == "hw.optional.arm64") {
        // A profile without this value answers as for an unknown name.
        if (!arm64_) return std::nullopt;
        std::vector<std::uint8_t> bytes(sizeof(std::int32_t));
        std::memcpy(bytes.data(), &*arm64_, sizeof(std::int32_t));  // host byte order
        return bytes;
    }
    if (name == "hw.model") return cString(model_);
    if (name == "kern.osproductversion") return cString(systemVersion_);
    if (name == "kern.osversion") return cString(systemBuild_);
    return std::nullopt;
}

// The profile is moved into its member first; the SMC and the settings are then built from that
// member, since the parameter has been emptied.
SimulatedMac::SimulatedMac(MacProfile profile)
    : profile_(std::move(profile)),
      smc_(std::make_shared<SimulatedSMC>(profile_)),
      settings_(std::make_shared<SystemSettings>(profile_)) {}

SimulatedMac::Installation::Installation(std::shared_ptr<SimulatedSMC> smc,
                                         std::shared_ptr<SystemSettings> settings)
    : service_(std::string(smc::kSMCServiceClass), std::move(smc)),
      settings_(std::move(settings)) {}

SimulatedMac::Installation SimulatedMac::install() const {
    return Installation(smc_, settings_);
}

}  // namespace tw::macsim
