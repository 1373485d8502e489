#pragma once

// Pop-up pickers, date and time fields and the stepper in the application's colours instead of
// the style's stock look: a card-coloured field with the strong stroke and rounded corners, the
// text in the base type, chevrons in the secondary text colour, and lists and the calendar on
// the raised surface with the accent marking the current choice. Each follows the appearance it
// is drawn in, light or dark. They are the Qt controls themselves, so callers use them as such.

#include <QComboBox>
#include <QDateEdit>
#include <QLocale>
#include <QSpinBox>
#include <QString>
#include <QTimeEdit>
#include <optional>

#include "Tidewarden/ui/design/Appearance.hpp"

namespace tw::design {

struct PickerStyle {
    static constexpr int kHeight = 30;
    static constexpr int kCornerRadius = 8;
    static constexpr int kChevronWidth = 24;
    // Between the field's left edge and its text.
    static constexpr int kLeadingPadding = 10;
    static constexpr double kChevronPoints = 15.2;
};

// A date format with the year written out in four digits, the locale's order kept: "M/d/yy"
// becomes "M/d/yyyy". Quoted literal text is left alone.
QString withFourDigitYear(const QString& format);
// The locale's short date format with a four-digit year.
QString shortDateFormat(const QLocale& locale = QLocale());

class BrimPopUp final : public QComboBox {
  public:
    explicit BrimPopUp(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void restyle();

    // The appearance the style sheet was made for; a new sheet is itself a palette change.
    std::optional<Appearance> styled_;
};

// A date field: the short date in the user's locale order with a four-digit year, and a
// calendar that drops down from it.
class BrimDateField final : public QDateEdit {
  public:
    explicit BrimDateField(QWidget* parent = nullptr);

    // Wide enough for the widest date of its year in its format and font, with the frame, the
    // padding and the chevron beside it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void restyle();
    int textWidth() const;

    // The appearance the style sheet was made for; a new sheet is itself a palette change.
    std::optional<Appearance> styled_;
    // The widest date of a year, measured once for the font and locale (a change of either
    // forgets it): layouts ask for the hint many times.
    struct TextWidth {
        int year = 0;
        int width = 0;
    };
    mutable std::optional<TextWidth> textWidth_;
};

// A time-of-day field in the locale's short time format, stepped by the chevrons or the keys.
class BrimTimeField final : public QTimeEdit {
  public:
    explicit BrimTimeField(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void restyle();

    // The appearance the style sheet was made for; a new sheet is itself a palette change.
    std::optional<Appearance> styled_;
};

// A number field stepped by the chevrons or the keys.
class BrimStepper final : public QSpinBox {
  public:
    explicit BrimStepper(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void restyle();

    // The appearance the style sheet was made for; a new sheet is itself a palette change.
    std::optional<Appearance> styled_;
};

}  // namespace tw::design
