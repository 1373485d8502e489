#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <cmath>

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
    // Its calendar names months and days in the application's English, its weeks the region's.
    EXPECT_EQ(field.calendarWidget()->locale().monthName(3), QStringLiteral("March"));
    EXPECT_EQ(field.calendarWidget()->firstDayOfWeek(), Qt::Monday);
}

// At its ideal width a date field shows the whole date, in every locale's order and with the
// widest months and days: a width taken once from other dates cut "18/12/2026" to "18/12/202".
TEST(Pickers, ADateFieldIsWideEnoughForItsDates) {
    testing::designApp();
    const QLocale locales[] = {
        QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::English, QLocale::UnitedKingdom),
        QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::French, QLocale::France),
        QLocale(QLocale::Hungarian, QLocale::Hungary),
        QLocale(QLocale::Bulgarian, QLocale::Bulgaria),
        QLocale(QLocale::Japanese, QLocale::Japan),
    };
    for (const QLocale& locale : locales) {
        for (QDate day : {QDate(2026, 12, 18), QDate(2026, 9, 28), QDate(2026, 5, 1)}) {
            BrimDateField field;
            field.setLocale(locale);
            field.setDate(day);
            field.resize(field.sizeHint());
            field.show();
            QCoreApplication::processEvents();
            const auto* editor = field.findChild<QLineEdit*>();
            ASSERT_NE(editor, nullptr);
            const QRect text = editor->rect().marginsRemoved(editor->textMargins());
            // The editor keeps two points on each side for its frame and cursor.
            EXPECT_GE(text.width() - 4,
                      std::ceil(QFontMetricsF(editor->font()).horizontalAdvance(editor->text())))
                << locale.name().toStdString() << " " << editor->text().toStdString();
        }
    }
}

// The widest date is measured once, but not kept past what it was measured for: after a change of
// font, locale or year a field asks for the width a field made that way asks for. Each change
// goes from wider dates to narrower ones, where a width kept would show.
TEST(Pickers, ADateFieldMeasuresAgainWhenItsFontLocaleOrYearChanges) {
    testing::designApp();
    QFont larger = BrimDateField().font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    const QLocale bulgarian(QLocale::Bulgarian, QLocale::Bulgaria);   // "28.12.2026 г."
    const QLocale american(QLocale::English, QLocale::UnitedStates);  // "12/28/2026"
    const auto made = [](const QFont* font, const QLocale& locale, QDate date) {
        BrimDateField field;
        if (font) field.setFont(*font);
        field.setLocale(locale);
        field.setDate(date);
        return field.sizeHint().width();
    };

    BrimDateField field;
    field.setFont(larger);
    field.setLocale(bulgarian);
    field.setDate(QDate(2026, 5, 1));
    EXPECT_EQ(field.sizeHint().width(), made(&larger, bulgarian, QDate(2026, 5, 1)));
    EXPECT_EQ(field.minimumSizeHint().width(), field.sizeHint().width());

    field.setFont(BrimDateField().font());
    EXPECT_EQ(field.sizeHint().width(), made(nullptr, bulgarian, QDate(2026, 5, 1)))
        << "the width in the larger font was kept";
    field.setLocale(american);
    EXPECT_EQ(field.sizeHint().width(), made(nullptr, american, QDate(2026, 5, 1)))
        << "the width of the other locale's dates was kept";
    // "1111" is narrower than "2026".
    field.setDate(QDate(1111, 1, 1));
    EXPECT_EQ(field.sizeHint().width(), made(nullptr, american, QDate(1111, 1, 1)))
        << "the width of another year was kept";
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
