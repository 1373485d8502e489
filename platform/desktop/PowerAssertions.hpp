#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/util/EnumNames.hpp"

// Stand-in for the power-management assertions an application takes to keep the machine (and
// optionally its screens) from going to sleep while the user is idle. On the Linux desktop they
// are logind's idle inhibitor and the screen saver's inhibit call; without a session bus they are
// unavailable and every request fails with a sentence.
namespace tw::platform::desktop {

enum class AssertionType {
    preventUserIdleSystemSleep,
    preventUserIdleDisplaySleep,
};

inline constexpr auto kAssertionTypeNames = enumNames<AssertionType>({
    {AssertionType::preventUserIdleSystemSleep, "PreventUserIdleSystemSleep"},
    {AssertionType::preventUserIdleDisplaySleep, "PreventUserIdleDisplaySleep"},
});
constexpr std::string_view assertionTypeName(AssertionType type) {
    return kAssertionTypeNames.name(type);
}

// 0 is never a held assertion.
using AssertionID = std::uint32_t;

struct AssertionResult {
    AssertionID id = 0;  // non-zero when the assertion is held
    std::string error;   // why it is not, a sentence; empty on success

    bool ok() const { return id != 0; }
};

class PowerAssertions {
  public:
    virtual ~PowerAssertions() = default;

    // Takes an assertion of `type` at the "on" level, shown to the user under `name`.
    virtual AssertionResult create(AssertionType type, std::string_view name) = 0;
    // Gives an assertion back; unknown or zero identifiers are ignored.
    virtual void release(AssertionID id) = 0;
};

// Where the system offers no assertions (no session bus, as on CI): every request fails.
class UnavailablePowerAssertions final : public PowerAssertions {
  public:
    AssertionResult create(AssertionType type, std::string_view name) override;
    void release(AssertionID) override {}
};

}  // namespace tw::platform::desktop
