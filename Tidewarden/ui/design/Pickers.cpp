#include "Tidewarden/ui/design/Pickers.hpp"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QDate>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextCharFormat>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "Tidewarden/ui/design/DateText.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {

namespace {

QString hex(const Color& color, const QWidget* widget) {
    return color.resolve(widget).name(QColor::HexRgb);
}

// The field every picker shares; `type` is the widget's class name in the style sheet.
QString fieldSheet(const QString& type, const QWidget* w) {
    return QStringLiteral(
               "%1 { background: %2; color: %3; border: 1px solid %4; border-radius: %5px; "
               "padding: 0 %6px 0 %7px; min-height: %8px; selection-background-color: %9; "
               "selection-color: %3; }"
               "%1:disabled { color: %10; }"
               "%1:focus { border: 1px solid %11; }")
        .arg(type, hex(Palette::card(), w), hex(Palette::textPrimary(), w),
             hex(Palette::strokeStrong(), w))
        .arg(PickerStyle::kCornerRadius)
        .arg(PickerStyle::kChevronWidth)
        .arg(PickerStyle::kLeadingPadding)
        .arg(PickerStyle::kHeight - 2)
        .arg(hex(Palette::accentSoft(), w), hex(Palette::textFaint(), w),
             hex(Palette::accent(), w));
}

// The stock arrows go; the chevrons are drawn over the field instead.
QString spinButtonsSheet(const QString& type) {
    return QStringLiteral(
               "%1::up-button, %1::down-button { border: none; background: transparent; "
               "width: %2px; }"
               "%1::up-arrow, %1::down-arrow { image: none; width: 0; height: 0; }")
        .arg(type)
        .arg(PickerStyle::kChevronWidth);
}

QString listSheet(const QWidget* w) {
    return QStringLiteral(
               "QAbstractItemView { background: %1; color: %2; border: 1px solid %3; "
               "padding: 4px; outline: 0; }"
               "QAbstractItemView::item { min-height: 26px; padding: 0 8px; border-radius: 6px; }"
               "QAbstractItemView::item:selected { background: %4; color: %5; }")
        .arg(hex(Palette::raised(), w), hex(Palette::textPrimary(), w), hex(Palette::stroke(), w),
             hex(Palette::accent(), w), hex(Palette::onAccent(), w));
}

QString calendarSheet(const QWidget* w) {
    return QStringLiteral(
               "QCalendarWidget { background: %1; border: 1px solid %3; }"
               "QCalendarWidget QWidget#qt_calendar_navigationbar { background: %1; }"
               "QCalendarWidget QToolButton { color: %2; background: transparent; border: none; "
               "border-radius: 6px; padding: 4px 8px; font-weight: 600; }"
               "QCalendarWidget QToolButton:pressed { background: %6; }"
               "QCalendarWidget QToolButton::menu-indicator { image: none; width: 0; }"
               "QCalendarWidget QMenu { background: %1; color: %2; }"
               "QCalendarWidget QSpinBox { background: %7; color: %2; border: 1px solid %3; "
               "border-radius: 6px; }"
               "QCalendarWidget QAbstractItemView { background: %1; color: %2; "
               "selection-background-color: %4; selection-color: %5; outline: 0; border: none; }"
               "QCalendarWidget QAbstractItemView:disabled { color: %8; }")
        .arg(hex(Palette::raised(), w), hex(Palette::textPrimary(), w), hex(Palette::stroke(), w),
             hex(Palette::accent(), w), hex(Palette::onAccent(), w), hex(Palette::fill(), w),
             hex(Palette::card(), w), hex(Palette::textFaint(), w));
}

// The calendar draws weekday and weekend numbers in colours of its own; both take the text
// colours of the appearance, the header the secondary one.
void colourCalendar(QCalendarWidget* calendar, const QWidget* w) {
    QTextCharFormat days;
    days.setForeground(Palette::textPrimary().resolve(w));
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day) {
        calendar->setWeekdayTextFormat(static_cast<Qt::DayOfWeek>(day), days);
    }
    QTextCharFormat header;
    header.setForeground(Palette::textSecondary().resolve(w));
    header.setBackground(Palette::raised().resolve(w));
    header.setFont(Typography::font(Face::medium, 10.45));
    calendar->setHeaderTextFormat(header);
    // Its own plate and stroke, so the month stands apart from whatever it drops over.
    calendar->setAttribute(Qt::WA_StyledBackground);
    calendar->setContentsMargins(1, 1, 1, 1);
    calendar->setStyleSheet(calendarSheet(w));
    calendar->setFont(Typography::font(Face::regular, 11.875));
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    const auto arrow = [w](QToolButton* button, std::string_view symbol) {
        if (!button) return;
        QPixmap picture(QSize(18, 18) * 2);
        picture.setDevicePixelRatio(2);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        SymbolIcon::draw(p, QRectF(0, 0, 18, 18), symbol, 16, Palette::textSecondary().resolve(w));
        button->setIcon(QIcon(picture));
    };
    arrow(calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")),
          "chevron.left");
    arrow(calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")),
          "chevron.right");
}

void drawChevron(QWidget* field, std::string_view symbol, QRectF box) {
    QPainter p(field);
    p.setRenderHint(QPainter::Antialiasing);
    const Color& colour = field->isEnabled() ? Palette::textSecondary() : Palette::textFaint();
    SymbolIcon::draw(p, box, symbol, PickerStyle::kChevronPoints, colour.resolve(field));
}

// The up and down chevrons of a stepped field, one over the other at its trailing end.
void drawSteppers(QWidget* field) {
    const qreal x = field->width() - PickerStyle::kChevronWidth;
    const qreal half = field->height() / 2.0;
    drawChevron(field, "chevron.up", QRectF(x, 3, PickerStyle::kChevronWidth - 4, half - 2));
    drawChevron(field, "chevron.down",
                QRectF(x, half - 1, PickerStyle::kChevronWidth - 4, half - 2));
}

void prepareField(QWidget* field) {
    field->setFont(Typography::base());
    field->setFixedHeight(PickerStyle::kHeight);
}

}  // namespace

QString withFourDigitYear(const QString& format) {
    QString out;
    out.reserve(format.size() + 2);
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('y')) {
            while (i < format.size() && format.at(i) == QLatin1Char('y')) ++i;
            out += QStringLiteral("yyyy");
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

QString shortDateFormat(const QLocale& locale) {
    return withFourDigitYear(locale.dateFormat(QLocale::ShortFormat));
}

BrimPopUp::BrimPopUp(QWidget* parent) : QComboBox(parent) {
    prepareField(this);
    // A plain list under the field, each row drawn by the style sheet rather than as a menu.
    setItemDelegate(new QStyledItemDelegate(this));
    view()->setFont(Typography::base());
    restyle();
}

void BrimPopUp::paintEvent(QPaintEvent* event) {
    // A style sheet fixes the palette, so a new appearance reaches the field only as a repaint.
    restyle();
    QComboBox::paintEvent(event);
    drawChevron(
        this, "chevron.down",
        QRectF(width() - PickerStyle::kChevronWidth - 2, 0, PickerStyle::kChevronWidth, height()));
}

void BrimPopUp::changeEvent(QEvent* event) {
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void BrimPopUp::restyle() {
    const Appearance appearance = appearanceOf(this);
    if (styled_ == appearance) return;
    styled_ = appearance;
    setStyleSheet(fieldSheet(QStringLiteral("QComboBox"), this) +
                  QStringLiteral("QComboBox { combobox-popup: 0; }"
                                 "QComboBox::drop-down { border: none; width: %1px; }"
                                 "QComboBox::down-arrow { image: none; width: 0; height: 0; }")
                      .arg(PickerStyle::kChevronWidth));
    // The list is styled on its own, so it keeps its look wherever it is shown.
    view()->setStyleSheet(listSheet(this));
    if (QWidget* frame = view()->parentWidget()) {
        frame->setStyleSheet(QStringLiteral("QComboBoxPrivateContainer { background: %1; "
                                            "border: none; }")
                                 .arg(hex(Palette::raised(), this)));
    }
}

namespace {

// The popup's month and weekday names are the application's English; the week starts where the
// region starts it.
void nameCalendar(QDateEdit* field) {
    if (QCalendarWidget* calendar = field->calendarWidget()) {
        calendar->setLocale(dateNames(field->locale()));
        calendar->setFirstDayOfWeek(field->locale().firstDayOfWeek());
    }
}

}  // namespace

BrimDateField::BrimDateField(QWidget* parent) : QDateEdit(parent) {
    prepareField(this);
    setDisplayFormat(shortDateFormat(locale()));
    setCalendarPopup(true);
    nameCalendar(this);
    restyle();
}

int BrimDateField::textWidth() const {
    // Month names and figures differ in width ("May" and "Sep", "11" and "28"): every month, at
    // a narrow and a wide day, of the year shown.
    const int year = date().isValid() ? date().year() : QDate::currentDate().year();
    if (textWidth_ && textWidth_->year == year) return textWidth_->width;
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (int month = 1; month <= 12; ++month) {
        for (int day : {1, 11, 28}) {
            const QString shown = locale().toString(QDate(year, month, day), displayFormat());
            widest = std::max(widest, metrics.horizontalAdvance(shown));
        }
    }
    textWidth_ = TextWidth{year, static_cast<int>(std::ceil(widest))};
    return textWidth_->width;
}

QSize BrimDateField::sizeHint() const {
    QSize hint = QDateEdit::sizeHint();
    // The border and the leading padding of the style sheet, the trailing padding and the drop
    // down beside it (the style takes the two one after the other), and the editor's own
    // margins with room for its cursor.
    constexpr int kAround = 2 + PickerStyle::kLeadingPadding + 2 * PickerStyle::kChevronWidth + 8;
    hint.setWidth(std::max(hint.width(), textWidth() + kAround));
    return hint;
}

QSize BrimDateField::minimumSizeHint() const {
    return {sizeHint().width(), QDateEdit::minimumSizeHint().height()};
}

void BrimDateField::paintEvent(QPaintEvent* event) {
    // A style sheet fixes the palette, so a new appearance reaches the field only as a repaint.
    restyle();
    QDateEdit::paintEvent(event);
    drawChevron(
        this, "chevron.down",
        QRectF(width() - PickerStyle::kChevronWidth - 2, 0, PickerStyle::kChevronWidth, height()));
}

void BrimDateField::changeEvent(QEvent* event) {
    QDateEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
    if (event->type() == QEvent::LocaleChange) {
        setDisplayFormat(shortDateFormat(locale()));
        nameCalendar(this);
        textWidth_.reset();
        updateGeometry();
    }
    if (event->type() == QEvent::FontChange) {
        textWidth_.reset();
        updateGeometry();
    }
}

void BrimDateField::restyle() {
    const Appearance appearance = appearanceOf(this);
    if (styled_ == appearance) return;
    styled_ = appearance;
    setStyleSheet(fieldSheet(QStringLiteral("QDateEdit"), this) +
                  QStringLiteral("QDateEdit::drop-down { border: none; width: %1px; }"
                                 "QDateEdit::down-arrow { image: none; width: 0; height: 0; }")
                      .arg(PickerStyle::kChevronWidth));
    if (QCalendarWidget* calendar = calendarWidget()) colourCalendar(calendar, this);
}

BrimTimeField::BrimTimeField(QWidget* parent) : QTimeEdit(parent) {
    prepareField(this);
    setDisplayFormat(shortTimeFormat(locale()));
    restyle();
}

void BrimTimeField::paintEvent(QPaintEvent* event) {
    // A style sheet fixes the palette, so a new appearance reaches the field only as a repaint.
    restyle();
    QTimeEdit::paintEvent(event);
    drawSteppers(this);
}

void BrimTimeField::changeEvent(QEvent* event) {
    QTimeEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
    if (event->type() == QEvent::LocaleChange) {
        setDisplayFormat(shortTimeFormat(locale()));
    }
}

void BrimTimeField::restyle() {
    const Appearance appearance = appearanceOf(this);
    if (styled_ == appearance) return;
    styled_ = appearance;
    setStyleSheet(fieldSheet(QStringLiteral("QTimeEdit"), this) +
                  spinButtonsSheet(QStringLiteral("QTimeEdit")));
}

BrimStepper::BrimStepper(QWidget* parent) : QSpinBox(parent) {
    prepareField(this);
    restyle();
}

void BrimStepper::paintEvent(QPaintEvent* event) {
    // A style sheet fixes the palette, so a new appearance reaches the field only as a repaint.
    restyle();
    QSpinBox::paintEvent(event);
    drawSteppers(this);
}

void BrimStepper::changeEvent(QEvent* event) {
    QSpinBox::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void BrimStepper::restyle() {
    const Appearance appearance = appearanceOf(this);
    if (styled_ == appearance) return;
    styled_ = appearance;
    setStyleSheet(fieldSheet(QStringLiteral("QSpinBox"), this) +
                  spinButtonsSheet(QStringLiteral("QSpinBox")));
}

}  // namespace tw::design
