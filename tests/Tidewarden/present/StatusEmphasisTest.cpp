/*
 * Checks statusEmphasis against a table that pairs a charge status, or none at all, with the
 * emphasis expected for it. One loop runs the whole table, so a new status needs only a new row.
 * The figures inside a status are not meant to matter: charging at 80 and at 100 both expect info.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "Tidewarden/present/StatusEmphasis.hpp"

namespace tw::present {
namespace {

using core::CalibrationPhase;
using core::ChargeStatus;

TEST(StatusEmphasis, FollowsTheChargeStatusByCaseAlone) {
    struct Case {
        std::optional<ChargeStatus> status;
        Emphasis expected;
    };
    // A fixed moment, 500000 hours after a default Date, gives holdFull its start time without
    // reading the clock.
    const Date since = Date{} + std::chrono::hours(500000);
    const Case cases[] = {
        {std::nullopt, Emphasis::neutral},
        {ChargeStatus::charging(80), Emphasis::info},
        {ChargeStatus::charging(100), Emphasis::info},
        {ChargeStatus::topUp(), Emphasis::info},
        {ChargeStatus::holding(80), Emphasis::success},
        {ChargeStatus::heatProtection(41.5), Emphasis::warning},
        {ChargeStatus::discharging(50), Emphasis::processing},
        {ChargeStatus::calibrating(CalibrationPhase::chargeToFull()), Emphasis::processing},
        {ChargeStatus::calibrating(CalibrationPhase::holdFull(since)), Emphasis::processing},
        {ChargeStatus::calibrating(CalibrationPhase::dischargeToLow()), Emphasis::processing},
        {ChargeStatus::calibrating(CalibrationPhase::rechargeToFull()), Emphasis::processing},
        {ChargeStatus::calibrating(CalibrationPhase::returnToLimit()), Emphasis::processing},
        {ChargeStatus::safetyFloor(), Emphasis::danger},
        {ChargeStatus::sailing(75), Emphasis::neutral},  // drifting is not a goal reached
        {ChargeStatus::onBattery(), Emphasis::neutral},
    };
    for (const auto& c : cases) {
        const Emphasis emphasis = statusEmphasis(c.status);
        // EXPECT lets the remaining rows run after a mismatch. The message names the status, since
        // every row fails at this same line.
        EXPECT_EQ(emphasis, c.expected)
            << (c.status ? c.status->caseName() : "none") << " gave " << static_cast<int>(emphasis);
    }
}

}  // namespace
}  // namespace tw::present
