/*
 * Finds the locale name the environment sets for times and reads a locale's abbreviated weekday
 * names as UTF-8. The lookup uses a locale object of its own, so the process's global locale is
 * not changed. If the locale cannot be loaded or a name cannot be converted, the whole English set
 * is returned, never a mixture.
 */
#include "platform/locale/TimeLocale.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace tw::platform::locale {

namespace {

// ABDAY_1 is Sunday, so index 0 here matches index 0 of WeekdayNames.
constexpr nl_item kAbbreviatedDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4,
                                         ABDAY_5, ABDAY_6, ABDAY_7};

WeekdayNames cNames() {
    return {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}

// Converts text of the locale's character set to UTF-8; none when it cannot be converted.
bool toUtf8(const char* codeset, const std::string& text, std::string& out) {
    iconv_t converter = ::iconv_open("UTF-8", codeset);
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    std::string input = text;
    // A UTF-8 character takes at most four bytes. For "ven" the buffer has 16 bytes; iconv leaves
    // 13 unused, and the resize below cuts the text to 3.
    std::string output(text.size() * 4 + 4, '\0');
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* outPtr = output.data();
    std::size_t outLeft = output.size();
    const std::size_t result = ::iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    ::iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) return false;
    output.resize(output.size() - outLeft);
    out = std::move(output);
    return true;
}

}  // namespace

std::string userTimeLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to an empty string counts as unset, so the next one is tried.
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

WeekdayNames shortWeekdaySymbols(std::string_view localeName) {
    const std::string name(localeName);
    // The character set comes with LC_CTYPE, so both categories are loaded from the one name.
    locale_t loaded =
        ::newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (loaded == static_cast<locale_t>(nullptr)) return cNames();
    WeekdayNames names;
    // Copied, because a later nl_langinfo_l call may overwrite the text it returned.
    const std::string codeset = ::nl_langinfo_l(CODESET, loaded);
    const bool utf8 = codeset == "UTF-8";
    for (int day = 0; day < 7; ++day) {
        std::string text = ::nl_langinfo_l(kAbbreviatedDays[day], loaded);
        if (!utf8 && !toUtf8(codeset.c_str(), text, names[static_cast<std::size_t>(day)])) {
            ::freelocale(loaded);
            return cNames();
        }
        if (utf8) names[static_cast<std::size_t>(day)] = std::move(text);
    }
    ::freelocale(loaded);
    return names;
}

WeekdayNames userShortWeekdaySymbols() {
    return cNames();
}

}  // namespace tw::platform::locale
