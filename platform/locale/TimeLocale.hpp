#pragma once

// The user's time locale, as the Mac's current calendar knows it: here the C library's locale
// named by the environment (LC_ALL, else LC_TIME, else LANG).

#include <array>
#include <string>
#include <string_view>

namespace tw::platform::locale {

// Sunday first, as the calendar numbers weekdays (1 = Sunday … 7 = Saturday).
using WeekdayNames = std::array<std::string, 7>;

// The locale name the environment chooses for times; "C" when none is set.
std::string userTimeLocaleName();

// The abbreviated weekday names of a locale as UTF-8 text, whatever the locale's own character
// set. A locale that is not installed gives the C locale's names ("Sun" … "Sat").
WeekdayNames shortWeekdaySymbols(std::string_view localeName);

// The short weekday names the application's texts use, whatever the user's time locale: its
// texts are English, so the names are too ("Sun" … "Sat"); a region decides only the order of
// numbers and dates, as the target platform does for an application in one language.
WeekdayNames userShortWeekdaySymbols();

}  // namespace tw::platform::locale
