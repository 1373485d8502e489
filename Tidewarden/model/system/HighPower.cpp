/*
 * Accepts a model by its "Mac17" prefix or by an exact, case-sensitive match in the list.
 */
#include "Tidewarden/model/system/HighPower.hpp"

#include <algorithm>

namespace tw::model {

bool supportsHighPowerMode(std::string_view hardwareModel) {
    return hardwareModel.starts_with("Mac17") ||
           std::find(highPowerModels.begin(), highPowerModels.end(), hardwareModel) !=
               highPowerModels.end();
}

}  // namespace tw::model
