/*
 * Lets `usesMacOSHealth` alone decide whose figure counts, so the number and the text for the same
 * snapshot and source cannot disagree about its origin.
 */
#include "Tidewarden/present/HealthText.hpp"

#include "Tidewarden/present/NumberFormat.hpp"

namespace tw::present {

// Choosing macOS is not enough: a reading without its figure falls back to the hardware's. The
// functions below rely on this check before they dereference the optional.
bool usesMacOSHealth(const core::BatterySnapshot& snapshot, model::HealthSource source) {
    return source == model::HealthSource::macOS && snapshot.macOSHealthPercent.has_value();
}

namespace {

double hardwareHealthPercent(const core::BatterySnapshot& snapshot) {
    return core::capacityHealthPercent(snapshot.maxCapacity, snapshot.designCapacity);
}

}  // namespace

double healthPercent(const core::BatterySnapshot& snapshot, model::HealthSource source) {
    if (usesMacOSHealth(snapshot, source)) return *snapshot.macOSHealthPercent;
    return hardwareHealthPercent(snapshot);
}

std::string healthText(const core::BatterySnapshot& snapshot, model::HealthSource source) {
    if (usesMacOSHealth(snapshot, source)) return percentText(*snapshot.macOSHealthPercent);
    return formatNumber("%.1f%%", hardwareHealthPercent(snapshot));
}

}  // namespace tw::present
