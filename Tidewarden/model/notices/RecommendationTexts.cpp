/*
 * Looks up the words for a piece of advice by using its enumeration value as the index into a
 * constant table. Rows must follow the order of the cases: a swapped row compiles and shows the
 * wrong words, and a missing one leaves empty texts.
 */
#include "Tidewarden/model/notices/RecommendationTexts.hpp"

#include <array>
#include <cstddef>

namespace tw::model {

namespace {

// In the order of the Recommendation cases.
constexpr std::array<RecommendationText, core::kAllRecommendations.size()> kTexts = {{
    {"Turn on Heat Guard",
     "The battery reached 35 °C or more while charging. Heat Guard pauses charging until it "
     "cools."},
    {"Set a charge limit of 80%",
     "Your Mac is on the adapter most of the time, so the battery sits at 100%. Holding it at 80% "
     "helps it last."},
    {"Turn on automatic discharge",
     "The battery is well above your limit while plugged in. Automatic discharge brings it down "
     "to the limit."},
    {"Turn on Drift",
     "Charging restarts many times a day at the limit. With Drift, the level sinks a little "
     "first."},
    {"Calibrate the battery",
     "The battery hasn't been calibrated for a while. Calibration keeps the percentage "
     "accurate."},
}};

}  // namespace

const RecommendationText& recommendationText(core::Recommendation recommendation) {
    // at() throws on a value beyond the table; the returned reference stays valid for the whole
    // run.
    return kTexts.at(static_cast<std::size_t>(recommendation));
}

}  // namespace tw::model
