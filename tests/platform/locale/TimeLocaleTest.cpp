/*
 * Checks which locale is chosen for times and which weekday names a locale yields. The choice is
 * tested by setting LC_ALL, LC_TIME and LANG through a guard that restores them, the names by
 * asking for locales directly. The names need the German and Russian locales installed: an unknown
 * locale yields English, so the comparisons fail on a machine without them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/locale/TimeLocale.hpp"

namespace tw::platform::locale {
namespace {

// Sets the environment variables of one case and puts the old values back.
class ScopedLocaleEnv {
  public:
    ScopedLocaleEnv(const char* all, const char* time, const char* lang) {
        set("LC_ALL", all);
        set("LC_TIME", time);
        set("LANG", lang);
    }
    // A variable that did not exist before is removed again, not left empty.
    ~ScopedLocaleEnv() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied before the change below, which may invalidate the pointer from
        // getenv.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(TimeLocale, ShortWeekdayNamesComeAsUtf8WhateverTheLocalesCharacterSet) {
    // The week starts with Sunday at index 0, so Saturday is index 6.
    const WeekdayNames english = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    EXPECT_EQ(shortWeekdaySymbols("C"), english);
    EXPECT_EQ(shortWeekdaySymbols("de_DE.UTF-8"),
              (WeekdayNames{"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"}));
    // The plain Russian locale keeps its names in ISO-8859-5; they must come out as UTF-8.
    const WeekdayNames russian = shortWeekdaySymbols("ru_RU.UTF-8");
    EXPECT_EQ(russian[0], "\u0412\u0441");
    EXPECT_EQ(shortWeekdaySymbols("ru_RU"), russian);
    EXPECT_EQ(shortWeekdaySymbols("xx_NOWHERE.UTF-8"), english);
}

TEST(TimeLocale, TheUsersTimeLocaleFollowsTheEnvironmentsPrecedence) {
    struct Case {
        const char* all;
        const char* time;
        const char* lang;
        std::string expected;
    };
    // LC_ALL goes before LC_TIME, and LC_TIME before LANG. An empty value counts as unset: with
    // the first two empty, LANG decides. With none set, the name is C.
    const std::vector<Case> cases = {
        {"de_DE.UTF-8", "fr_FR.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8"},
        {nullptr, "fr_FR.UTF-8", "en_GB.UTF-8", "fr_FR.UTF-8"},
        {"", "", "en_GB.UTF-8", "en_GB.UTF-8"},
        {nullptr, nullptr, nullptr, "C"},
    };
    for (const auto& c : cases) {
        ScopedLocaleEnv env(c.all, c.time, c.lang);
        EXPECT_EQ(userTimeLocaleName(), c.expected);
    }
    // The application's texts are English, whatever the region.
    ScopedLocaleEnv german(nullptr, "de_DE.UTF-8", nullptr);
    // Following the German locale would give Sa here.
    EXPECT_EQ(userShortWeekdaySymbols()[6], "Sat");
}

}  // namespace
}  // namespace tw::platform::locale
