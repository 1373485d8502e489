/*
 * Explains the battery's health in a few sentences and a small table, rebuilt from the latest
 * inputs. setInputs() is the way in: it compares the new inputs with the ones held, and if
 * something on show differs it empties the column and fills it again. The text comes from helper
 * functions that work only from their arguments, turning an insight into a verdict, the time held
 * below full, a cause and the table's rows. What is on show is also kept as plain data in the
 * sentence and row lists, which are cleared and refilled together with the widgets.
 */
#include "Tidewarden/ui/dashboard/pages/HealthInsightCard.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/ui/design/DateText.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

using design::Face;
using design::Palette;
using design::Tone;
using design::Typography;

namespace {

QString plainInteger(long long value) {
    return QString::number(value);
}

QString percentage(long long value) {
    return toQString(present::percentText(value));
}

QString grouped(long long value) {
    return toQString(present::groupedNumber(value));
}

// A 7 pt dot in the tone's solid colour.
class ToneDot final : public QWidget {
  public:
    ToneDot(Tone tone, QWidget* parent) : QWidget(parent), tone_(tone) { setFixedSize(7, 7); }

  protected:
    // The colour is resolved against this widget at each paint and not stored, so a repaint picks
    // up the colour that applies then.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the circle fills exactly the 7 by 7 square; an outline would spill over
        // the edge and be clipped.
        painter.setPen(Qt::NoPen);
        painter.setBrush(tone_.solid().resolve(this));
        painter.drawEllipse(QRectF(0, 0, 7, 7));
    }

  private:
    Tone tone_;
};

}  // namespace

// The parameter is moved into fields_ first, so the body reads only the member. The title and the
// dot are fixed from here on; only the value can change later.
DetailRow::DetailRow(Fields fields, QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)), value_(new design::TabularLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 9, 0, 9);
    row->setSpacing(8);
    row->addWidget(
        new design::TextLine(fields_.title, Typography::body(), Palette::textMuted(), this), 0,
        Qt::AlignVCenter);
    // The stretch takes the spare width, pushing the dot and the value to the right edge. A row
    // without a tone simply has no dot there.
    row->addStretch(1);
    if (fields_.tone) row->addWidget(new ToneDot(*fields_.tone, this), 0, Qt::AlignVCenter);
    // Figures in equal-width digit cells, so the rows' values line up digit by digit.
    value_->setFont(Typography::font(Face::medium, 11.875));
    value_->setPlainText(fields_.value);
    value_->setSelectable(true);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_, 0, Qt::AlignVCenter);
}

// An unchanged value returns early, which leaves the label alone. The stored field is updated
// along with the label, so the next comparison is against what is on show.
void DetailRow::setValue(const QString& value) {
    if (value == fields_.value) return;
    fields_.value = value;
    value_->setPlainText(value);
}

// One decimal below ten hours, whole hours from ten up: 3.14 gives "3.1" and 12.6 gives "13".
// Short times keep some detail without long ones looking more exact than they are.
QString HealthInsightCard::hoursText(double hours) {
    if (hours < 10) return toQString(present::formatNumber("%.1f", hours));
    return plainInteger(std::llround(hours));
}

// Drops the decimal only when the value is exactly whole: 30.0 gives "30" and 32.5 gives "32.5".
QString HealthInsightCard::numberText(double value) {
    const double whole = std::round(value);
    if (value == whole) return plainInteger(static_cast<long long>(whole));
    return toQString(present::formatNumber("%.1f", value));
}

// The day is the one in the computer's time zone: a moment at 23:30 UTC shows as the next day two
// hours east of it. The seconds are rounded to whole milliseconds, so a small floating-point error
// can't drop one.
QString HealthInsightCard::dayText(Date date, const QLocale& locale) {
    const auto local =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds(date) * 1000)));
    return design::dateNames(locale).toString(local.date(), design::dayMonthPattern(locale));
}

// Returns the tail of a sentence, without a full stop, so callers can place it in the middle or at
// the end: "No change so far."
QString HealthInsightCard::sinceText(const core::HealthInsight& insight, const QLocale& locale) {
    if (!insight.firstDay) return QStringLiteral("so far");
    return QStringLiteral("since ") + dayText(*insight.firstDay, locale);
}

// Every verdict other than wearing faster gets the good look, so a new kind of verdict would be
// shown as good until it has a branch here.
HealthInsightCard::VerdictLook HealthInsightCard::verdictLook(const core::HealthVerdict& verdict) {
    const auto* faster = verdict.as<core::HealthVerdict::WearingFaster>();
    if (!faster) {
        return {QStringLiteral(
                    "Your battery is kept in good conditions: cool, and away from full charge."),
                "checkmark.seal.fill", Tone::success};
    }
    // Heat and high charge together are tested first, or the single-cause sentence would hide the
    // second cause. The last branch doesn't test highCharge; it relies on a faster verdict without
    // heat being about charge.
    QString title;
    if (faster->heat && faster->highCharge) {
        title = QStringLiteral(
            "Heat and time near full charge are likely wearing your battery "
            "faster than they need to.");
    } else if (faster->heat) {
        title = QStringLiteral("Heat is likely wearing your battery faster than it needs to.");
    } else {
        title = QStringLiteral(
            "Time near full charge is likely wearing your battery faster than it needs to.");
    }
    return {title, "exclamationmark.triangle.fill", Tone::warning};
}

// Gives no sentence when there is nothing to tell: a limit of 100 holds nothing back, and less
// than 0.1 hours is too little to mention. With a limit of 80, 12.6 hours held and no first day,
// the sentence ends in "for 13 h so far."
std::optional<QString> HealthInsightCard::heldBelowFullText(const core::HealthInsight& insight,
                                                            int limit, const QLocale& locale) {
    const double held = insight.factors.heldBelowFullHours;
    // Written as a negated comparison so that a NaN, for which every comparison is false, also
    // ends here.
    if (limit > 99 || !(held >= 0.1)) return std::nullopt;
    return QStringLiteral("Tidewarden kept your battery at ") + percentage(limit) +
           QStringLiteral(" instead of ") + percentage(100) + QStringLiteral(" for ") +
           hoursText(held) + QStringLiteral(" h ") + sinceText(insight, locale) +
           QStringLiteral(".");
}

// Tests the causes one after another and returns at the first match. Whatever is left is taken to
// be a re-measurement, so a new cause must be handled before that point.
QString HealthInsightCard::causeText(const core::HealthInsight& insight, const QLocale& locale) {
    const auto unchanged = [&] {
        return QStringLiteral("No change ") + sinceText(insight, locale) + QStringLiteral(".");
    };
    const auto& change = insight.macOSChange;
    if (insight.cause.is<core::HealthCause::NotEnoughHistory>()) {
        return QStringLiteral(
            "Tidewarden needs a few days of readings to explain changes in health.");
    }
    if (insight.cause.is<core::HealthCause::Unchanged>()) return unchanged();
    if (insight.cause.is<core::HealthCause::GradualWear>()) {
        // Without a recorded change there are no figures or day to quote, so it falls back to the
        // unchanged sentence.
        if (!change) return unchanged();
        return QStringLiteral("macOS changed its figure from ") + percentage(change->from) +
               QStringLiteral(" to ") + percentage(change->to) + QStringLiteral(" on ") +
               dayText(change->day, locale) + QStringLiteral(".") +
               (change->from < change->to
                    ? QStringLiteral(" The battery measured no sudden change, so this is "
                                     "macOS's average settling.")
                    : QStringLiteral(" The battery measured no sudden drop, so this is gradual "
                                     "wear from use and age."));
    }
    // as() returns a null pointer for another kind, and the result is used unchecked; the returns
    // above are what make this the only kind left.
    const auto& step = insight.cause.as<core::HealthCause::Remeasured>()->step;
    // The step as a share of the design capacity, not of the earlier reading: from 5000 to 4900
    // mAh with a design capacity of 5200 is -100 / 5200, or -1.9%. A design capacity below 1 gives
    // 0 and avoids dividing by zero.
    const double percent = step.designCapacity < 1
                               ? 0.0
                               : static_cast<double>(step.toCapacity - step.fromCapacity) /
                                     static_cast<double>(step.designCapacity) * 100.0;
    // The plus in the number format keeps the sign on gains too, so a rise reads as "+1.2" and
    // can't be taken for a loss.
    QString text = QStringLiteral("The battery re-measured its capacity on ") +
                   dayText(step.day, locale) + QStringLiteral(": ") + grouped(step.fromCapacity) +
                   QStringLiteral(" → ") + grouped(step.toCapacity) + QStringLiteral(" mAh (") +
                   toQString(present::formatNumber("%+.1f", percent)) +
                   QStringLiteral("% of its design capacity).");
    // macOS's own change is optional here: the battery may have re-measured without macOS having
    // moved its figure.
    if (change) {
        text += QStringLiteral(" macOS changes its figure slowly, so it went from ") +
                percentage(change->from) + QStringLiteral(" to ") + percentage(change->to) +
                QStringLiteral(" on ") + dayText(change->day, locale) + QStringLiteral(".");
    }
    return text;
}

// Joins two sources: the cycles added come from the insight, the total and the rated count from
// the snapshot. With 12 added, 312 in total and 800 rated it reads "12 so far · 312 of 800 rated";
// without a total above zero or a rated count, the second half is left out.
QString HealthInsightCard::cyclesText(const core::HealthInsight& insight,
                                      const std::optional<core::BatterySnapshot>& snapshot,
                                      const QLocale& locale) {
    QString text = plainInteger(insight.factors.cyclesAdded) + QStringLiteral(" ") +
                   sinceText(insight, locale);
    if (snapshot && snapshot->cycleCount > 0 && snapshot->designCycleCount) {
        text += QStringLiteral(" · ") + plainInteger(snapshot->cycleCount) +
                QStringLiteral(" of ") + grouped(*snapshot->designCycleCount) +
                QStringLiteral(" rated");
    }
    return text;
}

// Returns plain data and no widgets, in the order the rows appear. Only the warmth and high-charge
// rows can carry a dot, since the others have no threshold to be judged against.
std::vector<DetailRow::Fields> HealthInsightCard::factorRows(
    const core::HealthInsight& insight, const std::optional<core::BatterySnapshot>& snapshot,
    double warmC, const QLocale& locale) {
    const auto& f = insight.factors;
    const bool measured = f.recordedHours > 0;
    // With no recorded hours there is no basis for a judgement, so the row gets no dot at all and
    // not a green one.
    const auto tone = [&](bool wearing) -> std::optional<Tone> {
        if (!measured) return std::nullopt;
        return wearing ? Tone::warning : Tone::success;
    };
    const QString since = sinceText(insight, locale);
    // The tests on measured come before the divisions, so no recorded time never means dividing by
    // zero. A share that exactly reaches its threshold already warns: 30 warm hours of 120
    // recorded is 0.25, which is compared with heatShare.
    return {
        {QStringLiteral("Recorded"), hoursText(f.recordedHours) + QStringLiteral(" h ") + since,
         std::nullopt},
        {QStringLiteral("At ") + numberText(warmC) + QStringLiteral(" °C or warmer"),
         hoursText(f.warmHours) + QStringLiteral(" h (") + hoursText(f.warmChargingHours) +
             QStringLiteral(" h while charging)"),
         tone(measured && f.warmHours / f.recordedHours >= core::WearFactors::heatShare)},
        {QStringLiteral("At ") + percentage(core::WearFactors::highChargePercent) +
             QStringLiteral(" or more"),
         hoursText(f.highChargeHours) + QStringLiteral(" h"),
         tone(measured &&
              f.highChargeHours / f.recordedHours >= core::WearFactors::highChargeShare)},
        {QStringLiteral("Cycles"), cyclesText(insight, snapshot, locale), std::nullopt},
    };
}

// The column starts empty and stays so until setInputs() brings an insight.
HealthInsightCard::HealthInsightCard(QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout(this)) {
    // As wide as its card, so the sentences wrap at the card's edge.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
}

// Takes the inputs by value and moves them into inputs_ after the comparison. From then on
// everything is read from the member, as the parameter no longer holds the data.
void HealthInsightCard::setInputs(Inputs inputs) {
    // Readings come every second while the dashboard is open; only the cycle counts of the
    // snapshot show here, so the card is rebuilt only when something it shows changed.
    const auto cycles = [](const Inputs& in) {
        // A missing snapshot compares as different from one with zero counts, so the first
        // snapshot to arrive causes a rebuild.
        return in.snapshot ? std::optional(
                                 std::pair(in.snapshot->cycleCount, in.snapshot->designCycleCount))
                           : std::nullopt;
    };
    // built_ lets the first call through even when its inputs equal the empty ones the card starts
    // with. Anything newly shown from the snapshot must join this comparison, or the card would
    // keep the old value.
    if (built_ && inputs.insight == inputs_.insight && cycles(inputs) == cycles(inputs_) &&
        inputs.warmC == inputs_.warmC && inputs.limit == inputs_.limit) {
        return;
    }
    built_ = true;
    inputs_ = std::move(inputs);
    // takeAt() hands over the layout item, so it is deleted here; the widget isn't owned by the
    // item and goes separately. deleteLater() waits for the event loop, so a widget still handling
    // an event isn't destroyed under it.
    while (auto* item = column_->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    sentences_.clear();
    rows_.clear();
    // The old content and both lists are already cleared, so losing the insight leaves an empty
    // card and not an outdated one.
    if (!inputs_.insight) return;
    const auto& insight = *inputs_.insight;
    // Adds a paragraph and records its text in the same step, which keeps sentences_ in the order
    // seen on screen.
    const auto sentence = [&](const QString& text, QFont font, design::Color color) {
        sentences_.push_back(text);
        auto* line = new design::WrappedText(text, std::move(font), color, this);
        column_->addWidget(line);
        return line;
    };

    if (const auto verdict = insight.verdict()) {
        const auto look = verdictLook(*verdict);
        auto* label = new QWidget(this);
        auto* row = new QHBoxLayout(label);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new design::SymbolView(look.symbol, 12.35, look.tone.solid(), label), 0,
                       Qt::AlignTop);
        // Recorded by hand, because the verdict shares a line with its symbol and so doesn't go
        // through the sentence helper.
        sentences_.push_back(look.title);
        row->addWidget(new design::WrappedText(look.title, Typography::font(Face::semibold, 12.35),
                                               Palette::textPrimary(), label),
                       1);
        column_->addWidget(label);
    }
    const QFont regular = Typography::font(Face::regular, 12.35);
    if (auto held = heldBelowFullText(insight, inputs_.limit)) {
        sentence(*held, regular, Palette::textPrimary());
    }
    // Always present when there is an insight, unlike the verdict and the held-below-full sentence
    // before it.
    sentence(causeText(insight), regular, Palette::textPrimary());

    auto* table = new design::RowStack(this);
    // Kept in rows_ as well as shown; each DetailRow gets its own copy of the fields.
    rows_ = factorRows(insight, inputs_.snapshot, inputs_.warmC);
    for (const auto& fields : rows_) table->addRow(new DetailRow(fields, table));
    column_->addWidget(table);

    sentence(QString::fromUtf8(noteText), Typography::font(Face::regular, 10.925),
             Palette::textMuted());
    // The card may be on screen, where new children stay hidden until shown.
    for (int i = 0; i < column_->count(); ++i) {
        // If the card itself is hidden, this only marks the child to appear together with it.
        if (auto* widget = column_->itemAt(i)->widget()) widget->show();
    }
}

}  // namespace tw::dashboard
