#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Pickers.hpp"

namespace tw::design {
namespace {

TEST(Pickers, DateFormatsWriteTheYearInFourDigitsInTheLocaleOrder) {
    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"M/d/yy", "M/d/yyyy"},          // United States
        {"dd.MM.yy", "dd.MM.yyyy"},      // Germany
        {"yy/M/d", "yyyy/M/d"},          // year first
        {"dd/MM/yyyy", "dd/MM/yyyy"},    // already written out
        {"d 'y' M yy", "d 'y' M yyyy"},  // quoted text is not a year
        {"d MMM", "d MMM"},              // no year at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withFourDigitYear(QString::fromUtf8(c.format)).toStdString(), c.expected)
            << c.format;
    }

    testing::designApp();
    BrimDateField field;
    field.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    field.setDate(QDate(2026, 3, 14));
    EXPECT_EQ(field.findChild<QLineEdit*>()->text(), QStringLiteral("3/14/2026"));
    field.setLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(field.findChild<QLineEdit*>()->text(), QStringLiteral("14.03.2026"));
}

// Each field is filled with the card colour of the appearance it is drawn in, light or dark.
TEST(Pickers, FieldsTakeTheirColoursFromTheAppearance) {
    testing::designApp();
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        BrimPopUp popUp;
        popUp.addItem(QStringLiteral("Daily"));
        BrimDateField date;
        BrimTimeField time;
        BrimStepper stepper;
        for (QWidget* field : std::initializer_list<QWidget*>{&popUp, &date, &time, &stepper}) {
            setAppearance(field, appearance);
            field->resize(200, PickerStyle::kHeight);
            QImage image(field->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            field->render(&image);
            EXPECT_EQ(image.pixelColor(14, 3), Palette::card().resolve(appearance))
                << field->metaObject()->className() << " " << appearanceName(appearance);
        }
    }
}

}  // namespace
}  // namespace tw::design
