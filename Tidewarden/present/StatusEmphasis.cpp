/*
 * Turns an optional charge status into an Emphasis by its case alone: an empty status returns
 * neutral at once, otherwise std::visit picks the lambda for the case held.
 */
#include "Tidewarden/present/StatusEmphasis.hpp"

#include <variant>

namespace tw::present {

namespace {

// Gathers the call operators of several lambdas in one object, so overload resolution picks the
// right one.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

Emphasis statusEmphasis(const std::optional<core::ChargeStatus>& status) {
    if (!status) return Emphasis::neutral;
    using S = core::ChargeStatus;
    // There is no catch-all lambda, so a case added to the variant stops compiling here until it
    // gets an emphasis.
    return std::visit(Overloaded{
                          [](const S::Charging&) { return Emphasis::info; },
                          [](const S::TopUp&) { return Emphasis::info; },
                          [](const S::Holding&) { return Emphasis::success; },
                          [](const S::HeatProtection&) { return Emphasis::warning; },
                          [](const S::Discharging&) { return Emphasis::processing; },
                          [](const S::Calibrating&) { return Emphasis::processing; },
                          [](const S::SafetyFloor&) { return Emphasis::danger; },
                          // Drifting below the limit is the plan working, not a goal reached.
                          [](const S::Sailing&) { return Emphasis::neutral; },
                          [](const S::OnBattery&) { return Emphasis::neutral; },
                      },
                      status->value);
}

}  // namespace tw::present
