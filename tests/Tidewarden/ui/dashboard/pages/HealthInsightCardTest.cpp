/*
 * Checks the sentences, numbers and tones with which the health insight card explains battery
 * wear. Most tests call the card's static text functions directly with a hand-built insight, which
 * needs no widget. The last test feeds a real card through setInputs and reads back its sentences
 * and rows, showing how those texts are combined and when the verdict is left out. Locales are
 * passed explicitly in the text tests, so the expected strings do not depend on the machine's
 * region.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>

#include "Tidewarden/ui/dashboard/pages/HealthInsightCard.hpp"
#include "Tidewarden/ui/design/DesignApp.hpp"

namespace tw::dashboard {
namespace {

using Card = HealthInsightCard;
using design::Tone;

// The fixed locale behind most expected texts, giving month before day as in "Mar 14".
const QLocale us(QLocale::English, QLocale::UnitedStates);

// Noon on a day of March 2026 (so the day is the same in any time zone the tests run in).
Date march(int day) {
    return dateFromUnixSeconds(
        static_cast<double>(QDateTime(QDate(2026, 3, day), QTime(12, 0)).toSecsSinceEpoch()));
}

// Builds an insight with the cause under test and harmless defaults: 100 recorded hours and a
// first day of March 2, the source of each "since Mar 2" below. Tests then set only the factors
// they care about.
core::HealthInsight insight(core::HealthCause cause, double recorded = 100) {
    core::HealthInsight out;
    out.cause = std::move(cause);
    out.factors.recordedHours = recorded;
    out.firstDay = march(2);
    return out;
}

// Hours below 10 get one decimal and hours from 10 up get none. The choice is made before
// rounding: 9.96 is still below 10, so it reads "10.0" and not "10". For numberText a whole value
// has no decimal, while 40.04 is not whole and keeps one even though it rounds to "40.0".
TEST(HealthInsightTexts, HoursAndNumbers) {
    const std::pair<double, const char*> hours[] = {{0, "0.0"},   {9.94, "9.9"}, {9.96, "10.0"},
                                                    {10.4, "10"}, {10.5, "11"},  {123.5, "124"}};
    for (auto [h, text] : hours) EXPECT_EQ(Card::hoursText(h), QString::fromUtf8(text)) << h;
    const std::pair<double, const char*> numbers[] = {
        {35.0, "35"}, {37.5, "37.5"}, {0, "0"}, {-2, "-2"}, {40.04, "40.0"}};
    for (auto [x, text] : numbers) EXPECT_EQ(Card::numberText(x), QString::fromUtf8(text)) << x;
}

TEST(HealthInsightTexts, DayTextFollowsTheLocalesOrder) {
    EXPECT_EQ(Card::dayText(march(14), us), QStringLiteral("Mar 14"));
    EXPECT_EQ(Card::dayText(march(4), QLocale(QLocale::English, QLocale::UnitedKingdom)),
              QStringLiteral("4 Mar"));
    // A German region orders the day first, in the application's English ("14. Mar" mixed the
    // two).
    EXPECT_EQ(Card::dayText(march(14), QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("14 Mar"));
    auto noFirstDay = insight(core::HealthCause::unchanged());
    EXPECT_EQ(Card::sinceText(noFirstDay, us), QStringLiteral("since Mar 2"));
    // Without a first day there is no date to name, so the phrase falls back to "so far".
    noFirstDay.firstDay.reset();
    EXPECT_EQ(Card::sinceText(noFirstDay, us), QStringLiteral("so far"));
}

TEST(HealthInsightTexts, CauseForEveryCase) {
    // The figures are the capacity before and after, then the design capacity. The percentage is
    // the change over the design capacity, not over the old value: (4410 - 4500) / 5000 is -1.8%.
    core::CapacityStep down{march(10), 4500, 4410, 5000};
    core::CapacityStep up{march(10), 4410, 4500, 5000};
    // A design capacity of 0 must not be divided by; the share then reads +0.0% although the
    // capacity fell.
    core::CapacityStep noDesign{march(10), 4500, 4410, 0};
    core::MacOSHealthChange fell{march(12), 90, 89};
    core::MacOSHealthChange rose{march(12), 89, 90};
    struct Case {
        core::HealthCause cause;
        std::optional<core::MacOSHealthChange> change;
        const char* expected;
    };
    // Gradual wear without a macOS change reads the same as no change at all. With one, the
    // direction picks the explanation: a fall is wear, a rise is the average settling. A
    // re-measurement gains a second sentence when macOS changed too, and the two may point in
    // opposite directions, as in the case that pairs up with fell.
    const Case cases[] = {
        {core::HealthCause::notEnoughHistory(), std::nullopt,
         "Tidewarden needs a few days of readings to explain changes in health."},
        {core::HealthCause::unchanged(), std::nullopt, "No change since Mar 2."},
        {core::HealthCause::gradualWear(), std::nullopt, "No change since Mar 2."},
        {core::HealthCause::gradualWear(), fell,
         "macOS changed its figure from 90% to 89% on Mar 12. The battery measured no sudden "
         "drop, so this is gradual wear from use and age."},
        {core::HealthCause::gradualWear(), rose,
         "macOS changed its figure from 89% to 90% on Mar 12. The battery measured no sudden "
         "change, so this is macOS's average settling."},
        {core::HealthCause::remeasured(down), std::nullopt,
         "The battery re-measured its capacity on Mar 10: 4,500 → 4,410 mAh (-1.8% of its "
         "design capacity)."},
        {core::HealthCause::remeasured(up), fell,
         "The battery re-measured its capacity on Mar 10: 4,410 → 4,500 mAh (+1.8% of its "
         "design capacity). macOS changes its figure slowly, so it went from 90% to 89% on "
         "Mar 12."},
        {core::HealthCause::remeasured(noDesign), std::nullopt,
         "The battery re-measured its capacity on Mar 10: 4,500 → 4,410 mAh (+0.0% of its "
         "design capacity)."},
    };
    for (const auto& c : cases) {
        // The change is set separately from the cause, so one cause can be tried with and without
        // it.
        auto in = insight(c.cause);
        in.macOSChange = c.change;
        EXPECT_EQ(Card::causeText(in, us), QString::fromUtf8(c.expected));
    }
}

// At a limit of 100 the battery was not held back, so even 50 hours give no sentence. The hours
// are compared before rounding: 0.09 is dropped although it would print as "0.1". Hours use the
// same format as elsewhere, so 12.4 reads "12 h".
TEST(HealthInsightTexts, HeldBelowFullOnlyUnderAFullLimitAndFromATenthOfAnHour) {
    struct Case {
        int limit;
        double held;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {80, 12.4,
         QStringLiteral("Tidewarden kept your battery at 80% instead of 100% for 12 h "
                        "since Mar 2.")},
        {99, 0.1,
         QStringLiteral("Tidewarden kept your battery at 99% instead of 100% for 0.1 h "
                        "since Mar 2.")},
        {80, 0.09, std::nullopt},
        {100, 50, std::nullopt},
    };
    for (const auto& c : cases) {
        auto in = insight(core::HealthCause::unchanged());
        in.factors.heldBelowFullHours = c.held;
        EXPECT_EQ(Card::heldBelowFullText(in, c.limit, us), c.expected) << c.limit << " " << c.held;
    }
}

// With 100 recorded hours, the warning begins at exactly 10 warm hours and 25 hours of high
// charge; 9.9 and 24.9 still count as success. With nothing recorded there is no basis for
// judging, so both rows lose their tone rather than turning green.
TEST(HealthInsightTexts, FactorRowsAndTheirTones) {
    struct Case {
        double recorded, warm, high;
        std::optional<Tone> warmTone, highTone;
    };
    const Case cases[] = {
        {100, 10, 25, Tone::warning, Tone::warning},
        {100, 9.9, 24.9, Tone::success, Tone::success},
        {0, 10, 25, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto in = insight(core::HealthCause::notEnoughHistory(), c.recorded);
        in.factors.warmHours = c.warm;
        // A tie on purpose: 2.25 reads "2.2", whereas 10.5 above reads "11". One-decimal and whole
        // hours round ties differently, so sharing one rounding method would change texts.
        in.factors.warmChargingHours = 2.25;
        in.factors.highChargeHours = c.high;
        // The 37.5 passed here appears in the second row's title, so that title follows the
        // configured temperature. The 95% in the third is not an argument.
        const auto rows = Card::factorRows(in, std::nullopt, 37.5, us);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0].title, QStringLiteral("Recorded"));
        EXPECT_EQ(rows[1].title, QStringLiteral("At 37.5 °C or warmer"));
        EXPECT_EQ(rows[2].title, QStringLiteral("At 95% or more"));
        EXPECT_EQ(rows[3].title, QStringLiteral("Cycles"));
        EXPECT_EQ(rows[1].value,
                  Card::hoursText(c.warm) + QStringLiteral(" h (2.2 h while charging)"));
        EXPECT_EQ(rows[1].tone, c.warmTone) << c.recorded << " " << c.warm;
        EXPECT_EQ(rows[2].tone, c.highTone) << c.recorded << " " << c.high;
        // The recorded hours and the cycles are plain facts and carry no tone in any of the cases.
        EXPECT_FALSE(rows[0].tone);
        EXPECT_FALSE(rows[3].tone);
    }
}

// The "212 of 1,000 rated" part needs a snapshot, a cycle count above zero and a design count. If
// one is missing, only the cycles added since the first day remain.
TEST(HealthInsightTexts, CyclesNameTheRatingOnlyWhenKnown) {
    auto in = insight(core::HealthCause::unchanged());
    in.factors.cyclesAdded = 3;
    core::BatterySnapshot s;
    s.cycleCount = 212;
    s.designCycleCount = 1000;
    EXPECT_EQ(Card::cyclesText(in, s, us), QStringLiteral("3 since Mar 2 · 212 of 1,000 rated"));
    // Thousands the same way in a German region, where "1.000" read as one.
    EXPECT_EQ(Card::cyclesText(in, s, QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("3 since 2 Mar · 212 of 1,000 rated"));
    s.cycleCount = 0;
    EXPECT_EQ(Card::cyclesText(in, s, us), QStringLiteral("3 since Mar 2"));
    // Restores the count so that the missing rating is the only reason left for the shorter text.
    s.cycleCount = 212;
    s.designCycleCount.reset();
    EXPECT_EQ(Card::cyclesText(in, s, us), QStringLiteral("3 since Mar 2"));
    EXPECT_EQ(Card::cyclesText(in, std::nullopt, us), QStringLiteral("3 since Mar 2"));
}

// The first flag stands for heat and the second for time near full charge. With both set, the
// subject is plural and the verb changes with it ("they need" against "it needs"), so the
// sentences cannot be joined from fixed pieces.
TEST(HealthInsightTexts, VerdictsAndTheirLooks) {
    EXPECT_EQ(Card::verdictLook(core::HealthVerdict::good()).tone, Tone::success);
    EXPECT_EQ(Card::verdictLook(core::HealthVerdict::wearingFaster(true, true)).title,
              QStringLiteral("Heat and time near full charge are likely wearing your battery "
                             "faster than they need to."));
    EXPECT_EQ(Card::verdictLook(core::HealthVerdict::wearingFaster(true, false)).title,
              QStringLiteral("Heat is likely wearing your battery faster than it needs to."));
    const auto high = Card::verdictLook(core::HealthVerdict::wearingFaster(false, true));
    EXPECT_EQ(high.title, QStringLiteral("Time near full charge is likely wearing your battery "
                                         "faster than it needs to."));
    EXPECT_EQ(high.symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(high.tone, Tone::warning);
}

TEST(HealthInsightCardView, ShowsNothingWithoutAnInsightAndNoVerdictWithTooLittleHistory) {
    // Qt widgets need an application object before they are constructed, so this comes ahead of
    // the card.
    design::testing::designApp();
    Card card;
    card.setInputs({std::nullopt, std::nullopt, 35, 80});
    EXPECT_TRUE(card.isEmpty());
    EXPECT_TRUE(card.sentences().empty());

    auto in = insight(core::HealthCause::notEnoughHistory());
    in.factors.warmHours = 50;  // would be a verdict with enough history
    card.setInputs({in, std::nullopt, 35, 80});
    ASSERT_EQ(card.sentences().size(), 2u) << "the cause and the note, no verdict";
    // With no verdict the cause moves to the front. The card is given no locale, so the expected
    // text uses the default one too.
    EXPECT_EQ(card.sentences().front(), Card::causeText(in));
    EXPECT_EQ(card.rows().size(), 4u);
    EXPECT_EQ(card.rows()[1].tone, Tone::warning) << "the rows keep their tones";

    // Only the cause changes; the 50 warm hours stay. The verdict now appears and takes the first
    // place, ahead of the cause.
    in.cause = core::HealthCause::unchanged();
    card.setInputs({in, std::nullopt, 35, 80});
    EXPECT_EQ(card.sentences().front(),
              Card::verdictLook(core::HealthVerdict::wearingFaster(true, false)).title);
}

}  // namespace
}  // namespace tw::dashboard
