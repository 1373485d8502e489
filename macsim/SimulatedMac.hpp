#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "macsim/profiles/MacProfile.hpp"
#include "macsim/smc/SimulatedSMC.hpp"
#include "platform/iokit/IOKit.hpp"
#include "platform/sysctl/Sysctl.hpp"

namespace tw::macsim {

// The system settings a profile answers ("hw.optional.arm64", "hw.model", the macOS release
// "kern.osproductversion" and build "kern.osversion").
class SystemSettings final : public platform::sysctl::Provider {
  public:
    explicit SystemSettings(const MacProfile& profile);
    std::optional<std::vector<std::uint8_t>> value(std::string_view name) const override;

  private:
    std::optional<std::int32_t> arm64_;
    std::string model_;
    std::string systemVersion_;
    std::string systemBuild_;
};

// One simulated Mac in this process: its profile, its SMC and its system settings. Installing
// it makes the platform stand-ins (the AppleSMC service, the settings) answer from it, so our
// SMC code runs against it unchanged.
class SimulatedMac {
  public:
    explicit SimulatedMac(MacProfile profile);

    const MacProfile& profile() const { return profile_; }
    SimulatedSMC& smc() { return *smc_; }
    const SimulatedSMC& smc() const { return *smc_; }
    const SystemSettings& settings() const { return *settings_; }

    // Keeps the stand-ins routed to this Mac until it is destroyed.
    class Installation {
      public:
        Installation(Installation&&) noexcept = default;
        Installation& operator=(Installation&&) = delete;

      private:
        friend class SimulatedMac;
        Installation(std::shared_ptr<SimulatedSMC> smc, std::shared_ptr<SystemSettings> settings);
        platform::iokit::ServiceRegistration service_;
        platform::sysctl::ProviderInstallation settings_;
    };
    [[nodiscard]] Installation install() const;

  private:
    MacProfile profile_;
    std::shared_ptr<SimulatedSMC> smc_;
    std::shared_ptr<SystemSettings> settings_;
};

}  // namespace tw::macsim
