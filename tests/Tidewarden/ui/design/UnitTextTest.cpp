#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/ui/design/CappedText.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "Tidewarden/ui/design/UnitText.hpp"
#include "core/charge/ChargeOutlook.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::design {
namespace {

const QString kNbsp(QChar(0x00A0));

TEST(UnitTextTest, JoinsEachFigureToTheUnitAfterIt) {
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"Charging resumes at 34.5 °C.", "Charging resumes at 34.5" + kNbsp + "°C."},
        {"Battery is 41.2 °C. Then 3 W, 12.6 V and 80 %.", "Battery is 41.2" + kNbsp +
                                                               "°C. Then 3" + kNbsp + "W, 12.6" +
                                                               kNbsp + "V and 80" + kNbsp + "%."},
        {"4,187 mAh held for 412.6 hours",
         "4,187" + kNbsp + "mAh held for 412.6" + kNbsp + "hours"},
        {"Reaches 80% in about 1h 5m", "Reaches 80% in about 1h" + kNbsp + "5m"},
        // Every space of a run is kept, each made non-breaking.
        {"12  W", "12" + kNbsp + kNbsp + "W"},
        // A word that only starts like a unit, or a number without a unit, stays as it was.
        {"5 more apps, 2 Apps, step 2 of 5, 3 Watchers",
         "5 more apps, 2 Apps, step 2 of 5, 3 Watchers"},
        {"No figures here.", "No figures here."},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keepUnitsWithValues(c.in), c.out) << c.in.toStdString();
    }
}

// Every width a wrapped line might get: no line ends on a figure whose unit starts the next.
void expectNoFigureSplit(const QString& text) {
    const QFont font = Typography::font(Face::regular, 11.4);
    CappedText wrapped(text, font, Palette::textMuted(), 12);
    const QStringList units = {"°C", "°", "%", "W", "V", "mAh", "hours"};
    // From the width of the longest figure with its unit, below which any text must break
    // inside what does not fit.
    const QFontMetricsF metrics(font);
    qreal least = 0;
    for (const QString& word : keepUnitsWithValues(text).split(QLatin1Char(' '))) {
        least = std::max(least, metrics.horizontalAdvance(word));
    }
    for (int width = static_cast<int>(std::ceil(least)) + 1; width <= 360; ++width) {
        const QStringList lines = wrapped.shownLines(width);
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QString end = lines[i].trimmed();
            if (end.isEmpty() || !end.back().isDigit()) continue;
            for (const QString& unit : units) {
                EXPECT_FALSE(lines[i + 1].trimmed().startsWith(unit))
                    << "at " << width << " pt: \"" << lines[i].toStdString() << "\" / \""
                    << lines[i + 1].toStdString() << "\"";
            }
        }
    }
}

TEST(UnitTextTest, WrappedTextsNeverSplitAFigureFromItsUnit) {
    testing::qtApplication();
    core::ChargeSettings settings;
    settings.heatProtectionEnabled = true;
    settings.maxTemperatureC = 35;
    const auto heat = core::ChargeStatus::heatProtection(41.2);
    const std::string texts[] = {
        model::explanation(heat, settings),
        model::detail(heat),
        model::text(core::ChargeOutlook::resumesBelow(34.5)),
        model::text(core::ChargeOutlook::reaches(80, 65)),
        "Battery 4,187 mAh after 412.6 hours at 12.6 V and 3.1 W.",
    };
    for (const auto& text : texts) expectNoFigureSplit(QString::fromStdString(text));
}

}  // namespace
}  // namespace tw::design
