#include "Tidewarden/present/HealthText.hpp"

#include "Tidewarden/model/charging/StatusTexts.hpp"

namespace tw::present {

std::string healthText(const core::BatterySnapshot& snapshot, model::HealthSource source) {
    if (source == model::HealthSource::macOS && snapshot.macOSHealthPercent) {
        return std::to_string(*snapshot.macOSHealthPercent) + "%";
    }
    double percent = snapshot.designCapacity < 1 ? 0.0
                                                 : static_cast<double>(snapshot.maxCapacity) /
                                                       snapshot.designCapacity * 100.0;
    return model::formatOneDecimal(percent) + "%";
}

}  // namespace tw::present
