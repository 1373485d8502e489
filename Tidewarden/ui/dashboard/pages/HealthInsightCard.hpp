#pragma once

// The "Why health changed" card: the health insight of the last 30 days in plain sentences (a
// verdict, how long the limit held the battery below full, what caused the last change of the
// health figures) and the table of wear factors. The texts are pure functions of their inputs,
// so they are tested without a window.

#include <QLocale>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/ui/design/Tone.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/history/HealthInsight.hpp"
#include "platform/time/Date.hpp"

class QVBoxLayout;

namespace tw::design {
class TabularLabel;
}

namespace tw::dashboard {

// A title on the left and a selectable value on the right, with a tone dot before the value
// when a tone is given. The value's digits are of equal width.
class DetailRow final : public QWidget {
  public:
    struct Fields {
        QString title;
        QString value;
        std::optional<design::Tone> tone;
        bool operator==(const Fields&) const = default;
    };

    explicit DetailRow(Fields fields, QWidget* parent = nullptr);
    const Fields& fields() const { return fields_; }
    void setValue(const QString& value);

  private:
    Fields fields_;
    design::TabularLabel* value_;
};

class HealthInsightCard final : public QWidget {
  public:
    struct Inputs {
        std::optional<core::HealthInsight> insight;
        std::optional<core::BatterySnapshot> snapshot;
        double warmC = 35;
        int limit = 80;
    };

    explicit HealthInsightCard(QWidget* parent = nullptr);
    // Rebuilds the content; without an insight the card is empty.
    void setInputs(Inputs inputs);
    bool isEmpty() const { return !inputs_.insight; }
    // The texts shown now, top to bottom (verdict, held-below-full, cause, then the note).
    const std::vector<QString>& sentences() const { return sentences_; }
    const std::vector<DetailRow::Fields>& rows() const { return rows_; }

    // Hours with one decimal below 10, else whole hours (halves away from zero).
    static QString hoursText(double hours);
    // A whole number without a decimal, anything else with one.
    static QString numberText(double value);
    // Day of the month and short month name, in the order the locale writes dates.
    static QString dayText(Date date, const QLocale& locale = QLocale());
    // "so far" without a first day, else "since " and its day text.
    static QString sinceText(const core::HealthInsight& insight, const QLocale& locale = QLocale());
    struct VerdictLook {
        QString title;
        std::string symbol;
        design::Tone tone;
    };
    static VerdictLook verdictLook(const core::HealthVerdict& verdict);
    // The sentence on the time the limit kept the battery below full; none at a limit of 100 or
    // under 0.1 h.
    static std::optional<QString> heldBelowFullText(const core::HealthInsight& insight, int limit,
                                                    const QLocale& locale = QLocale());
    static QString causeText(const core::HealthInsight& insight, const QLocale& locale = QLocale());
    static QString cyclesText(const core::HealthInsight& insight,
                              const std::optional<core::BatterySnapshot>& snapshot,
                              const QLocale& locale = QLocale());
    static std::vector<DetailRow::Fields> factorRows(
        const core::HealthInsight& insight, const std::optional<core::BatterySnapshot>& snapshot,
        double warmC, const QLocale& locale = QLocale());

    static constexpr const char* noteText =
        "Heat, time at high charge, cycles and age all wear a battery. These figures show likely "
        "factors, not proof.";

  private:
    Inputs inputs_;
    bool built_ = false;
    QVBoxLayout* column_;
    std::vector<QString> sentences_;
    std::vector<DetailRow::Fields> rows_;
};

}  // namespace tw::dashboard
