#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "Tidewarden/present/NumberFormat.hpp"

namespace tw::present {
namespace {

// printf itself, in the "C" locale: the reference for rounding.
std::string printfC(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Sets the process's number locale for one scope.
class NumericLocale {
  public:
    explicit NumericLocale(const char* name) : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
        ok_ = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~NumericLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string previous_;
    bool ok_ = false;
};

TEST(NumberFormat, FractionsRoundAsPrintfDoesWhateverTheLocale) {
    struct Case {
        const char* format;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {"%.0f", 36.5, "36"},  // exact tie: to the even neighbour
        {"%.0f", 37.5, "38"},
        {"%.0f", 0.5, "0"},
        {"%.1f", 35.5, "35.5"},
        {"%.1f W", 12.25, "12.2 W"},  // 12.25 is exact in binary: a tie
        {"%.1f W", 12.35, "12.3 W"},  // 12.35 is a little under in binary
        {"%.1f", -0.04, "-0.0"},
        {"%.2f%%", 99.999, "100.00%"},
        {"%f", 1.5, "1.500000"},
        // The plus flag: a sign on either side of zero, an ASCII minus.
        {"%+.1f W", 2, "+2.0 W"},
        {"%+.1f W", -3.26, "-3.3 W"},
        {"%+.1f", 0.0, "+0.0"},
        {"%+.1f", -0.04, "-0.0"},
        {"Level %.0f%% of %.0f", 0, nullptr},  // two conversions: refused below
    };
    NumericLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.ok())
        << "the de_DE.UTF-8 locale is missing (scripts/setup installs locales-all)";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 35.5);
    ASSERT_STREQ(probe, "35,5")
        << "the locale did not take effect, so this test would prove nothing";

    for (const auto& c : cases) {
        if (!c.expected) continue;
        EXPECT_EQ(formatNumber(c.format, c.value), c.expected) << c.format << " of " << c.value;
    }
    {
        NumericLocale plain("C");
        for (const auto& c : cases) {
            if (!c.expected) continue;
            EXPECT_EQ(formatNumber(c.format, c.value), printfC(c.format, c.value))
                << c.format << " of " << c.value;
        }
    }
}

TEST(NumberFormat, WholeNumbersAndLiteralText) {
    NumericLocale german("de_DE.UTF-8");
    EXPECT_EQ(formatNumber("%d%%", 80), "80%");
    EXPECT_EQ(formatNumber("%lld percent", 80LL), "80 percent");
    EXPECT_EQ(formatNumber("%ld", -5), "-5");
    EXPECT_EQ(formatNumber("%i min", 1234567), "1234567 min");  // no grouping separators
    EXPECT_EQ(formatNumber("%%%d%%", 5), "%5%");
    EXPECT_EQ(formatNumber("%+d", 5), "+5");
    EXPECT_EQ(formatNumber("%+lld", -5LL), "-5");
}

TEST(NumberFormat, RefusesFormatsItCannotHonour) {
    const std::pair<const char*, bool> cases[] = {
        // format, given a fractional (true) or a whole (false) number
        {"%d", true},     {"%.1f", false}, {"no conversion", true}, {"%.1f and %.1f", true},
        {"%s", true},     {"%x", false},   {"100%", true},          {"%.f", true},
        {"%.100f", true}, {"%lf", true},   {"%.1d", false},         {"%lll", false},
        {"%+", true},
    };
    for (const auto& [format, fractional] : cases) {
        try {
            if (fractional)
                formatNumber(format, 1.5);
            else
                formatNumber(format, 2);
            ADD_FAILURE() << format << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(format), std::string::npos) << e.what();
        }
    }
}

TEST(NumberFormat, AFigureThatIsNotThereIsADash) {
    EXPECT_EQ(figureText("%.1f W", 11.46), "11.5 W");
    EXPECT_EQ(figureText("%.1f W", std::nullopt), "\u2014");
    EXPECT_EQ(figureText("%.1f°C", std::numeric_limits<double>::quiet_NaN()), "\u2014");
    EXPECT_EQ(figureText("%.0f%%", std::numeric_limits<double>::infinity()), "\u2014");
    EXPECT_EQ(figureText("%.0f%%", -std::numeric_limits<double>::infinity()), "\u2014");
    EXPECT_EQ(std::string(kNoValue), "\u2014");
}

TEST(NumberFormat, Percentages) {
    EXPECT_EQ(percentText(80), "80%");
    EXPECT_EQ(percentText(0), "0%");
    EXPECT_EQ(percentText(-1), "-1%");
    NumericLocale german("de_DE.UTF-8");
    EXPECT_EQ(percentText(1234567), "1234567%");  // no grouping, whatever the locale
}

// Thousands are grouped with a comma, as the fractions beside them take a point, whatever the
// process's locale: "8.322 mAh" under a German locale read as eight and a bit.
TEST(NumberFormat, GroupedWholeNumbersAreEnglishEverywhere) {
    NumericLocale german("de_DE.UTF-8");
    const std::pair<long long, const char*> cases[] = {
        {0, "0"},
        {950, "950"},
        {1000, "1,000"},
        {8322, "8,322"},
        {99999, "99,999"},
        {100000, "100,000"},
        {1234567, "1,234,567"},
        {-1000, "-1,000"},
        {-999, "-999"},
        {-100000, "-100,000"},
        {std::numeric_limits<long long>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(groupedNumber(value), expected) << value;
}

}  // namespace
}  // namespace tw::present
