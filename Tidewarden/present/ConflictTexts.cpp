/*
 * Joins the names with commas in the order given, then appends the fixed ending.
 */
#include "Tidewarden/present/ConflictTexts.hpp"

namespace tw::present {

std::string conflictsText(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text + " is running";
}

}  // namespace tw::present
