#pragma once

// Our libraries hold text as UTF-8 in std::string; Qt holds it as UTF-16. Text crosses into a
// view through this one conversion, which takes a view of any length (it never looks for a
// terminating NUL, so a slice of a longer string converts as the slice).

#include <QString>
#include <string_view>

namespace tw::platform::qt {

inline QString toQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace tw::platform::qt
