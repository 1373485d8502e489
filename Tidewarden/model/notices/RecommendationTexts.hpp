#pragma once

// The words of each piece of advice, in one table: the recommendation bar shows the title and the
// text, the status item's tooltip the title, and a notice about it carries both.

#include <string_view>

#include "core/history/Recommendations.hpp"

namespace tw::model {

struct RecommendationText {
    std::string_view title;
    std::string_view text;
};

const RecommendationText& recommendationText(core::Recommendation recommendation);

}  // namespace tw::model
