/*
 * Checks that UTF-8 views become QStrings by the view's own length, neither running on past its
 * end nor stopping at a NUL, and that converting back gives the same bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/qt/QtStrings.hpp"

namespace tw::platform::qt {
namespace {

TEST(QtStrings, ConvertsExactlyTheBytesOfTheView) {
    using namespace std::string_view_literals;
    // The slice case views four bytes from offset 6, "80 %", so a conversion that ignored the
    // length would also pick up " reached".
    const std::string longer = "limit 80 % reached";
    struct Case {
        const char* name;
        std::string_view utf8;
        QString expected;
    };
    const Case cases[] = {
        {"empty", {}, QString()},
        {"ascii", "Tidewarden", QStringLiteral("Tidewarden")},
        {"multi-byte", "31,5\u00a0\u00b0C \u2013 \u2026",
         QString::fromUtf16(u"31,5\u00a0\u00b0C \u2013 \u2026")},
        {"outside the basic plane", "\U0001F50B", QString::fromUtf16(u"\U0001F50B")},
        {"slice without a terminator", std::string_view(longer).substr(6, 4),
         QStringLiteral("80 %")},
        {"embedded NUL", "a\0b"sv, QString::fromUtf16(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        const QString converted = toQString(c.utf8);
        EXPECT_EQ(converted, c.expected) << c.name;
        EXPECT_EQ(converted.toStdString(), std::string(c.utf8)) << c.name;
    }
}

}  // namespace
}  // namespace tw::platform::qt
