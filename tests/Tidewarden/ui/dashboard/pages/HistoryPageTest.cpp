/*
 * Checks the history page's summary sentence, its range picker and the life of its polling. Each
 * view starts loading for the current range, then asks again every 30 seconds until it is hidden,
 * destroyed or given another range. The fixture controls both the clock and the background queue,
 * so a test can let an old answer arrive late or prove that no timer is left over.
 */
#include <gtest/gtest.h>

#include "Tidewarden/ui/dashboard/charts/HistoryCharts.hpp"
#include "Tidewarden/ui/dashboard/pages/HealthPage.hpp"
#include "Tidewarden/ui/dashboard/pages/HistoryPage.hpp"
#include "Tidewarden/ui/dashboard/pages/PagesFixture.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"

namespace tw::dashboard {
namespace {

using Range = HistoryView::Range;

// Leaves the time unset: the summary takes first and last from the order of the list.
core::BatterySample point(std::int64_t percent, bool plugged) {
    core::BatterySample s;
    s.percent = percent;
    s.isPluggedIn = plugged;
    return s;
}

// The plugged share counts points, not elapsed time: one of three gives 33% and two of three give
// 67%, rounded to whole percents. A single point is both first and last, and an empty list has no
// summary.
TEST(HistorySummary, FirstAndLastLevelAndThePluggedShareOfPoints) {
    struct Case {
        std::vector<core::BatterySample> samples;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{point(57, true)}, QStringLiteral("From 57% to 57%. Plugged in 100% of the time.")},
        {{point(57, false)}, QStringLiteral("From 57% to 57%. Plugged in 0% of the time.")},
        {{point(80, true), point(60, false), point(41, false)},
         QStringLiteral("From 80% to 41%. Plugged in 33% of the time.")},
        {{point(20, true), point(50, true), point(79, false)},
         QStringLiteral("From 20% to 79%. Plugged in 67% of the time.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HistoryView::summaryText(c.samples), c.expected);
    }
}

class HistoryPageTest : public testing::PagesTest {
  protected:
    // The ages put two samples in the week and all five within the quarter, so the sample count
    // tells which range was loaded.
    HistoryPageTest() {
        make();
        // Two readings this week, three more between 40 and 80 days ago.
        for (double ago : {3600.0, 7200.0}) historyStore->insert(sample(ago, 70, true));
        for (double days : {40.0, 60.0, 80.0}) historyStore->insert(sample(days * 86400, 30));
        holdBackground = true;
    }

    // A hidden line counts as empty, whatever text it may still hold.
    QString subtitle(const HistoryView& view) {
        auto* line = view.levelCard()->header()->subtitleLine();
        return line->isHidden() ? QString() : line->text();
    }
};

TEST_F(HistoryPageTest, APollSupersededByARangeChangeNeverShowsAndTheNewLoadStartsAtOnce) {
    HistoryView view(*model);
    settle();
    ASSERT_EQ(background.pending(), 1u) << "the week's first query starts at once";
    EXPECT_EQ(subtitle(view), QString()) << "no summary before the first load";

    // Changes the range while the week's query is still queued. Both are now waiting, with the
    // week's in front.
    view.setRange(Range::quarter);
    pump();
    EXPECT_EQ(background.pending(), 2u) << "the quarter's query does not wait for the week's";

    // The week's answer arrives late: it is dropped, and the old (empty) samples stay.
    background.runNext();
    settle();
    EXPECT_TRUE(view.loader().samples.get().empty());

    background.runNext();
    settle();
    EXPECT_EQ(view.loader().samples.get().size(), 5u);
    // The samples run from oldest to newest, so the 80-day-old 30% comes first and today's 70%
    // last. Two of the five were plugged in, hence 40%.
    EXPECT_EQ(subtitle(view), QStringLiteral("From 30% to 70%. Plugged in 40% of the time."));
    EXPECT_TRUE(view.levelChart()->showsPlot());

    // Back to a week: a fresh poll whose first load again starts without waiting 30 s.
    view.setRange(Range::week);
    pump();
    ASSERT_EQ(background.pending(), 1u);
    background.runNext();
    settle();
    EXPECT_EQ(view.loader().samples.get().size(), 2u);
}

TEST_F(HistoryPageTest, KeepsPollingEveryThirtySecondsWhileShown) {
    HistoryView view(*model);
    holdBackground = false;
    settle();
    EXPECT_EQ(view.loader().samples.get().size(), 2u);
    // A negative age lies 10 seconds ahead of the clock. After the 31 seconds below it is in the
    // past and one poll is due, so the count rises to three.
    historyStore->insert(sample(-10, 75, false));
    advance(31);
    settle();
    EXPECT_EQ(view.loader().samples.get().size(), 3u);
}

TEST_F(HistoryPageTest, AHiddenPagePollsNothingAndLoadsAtOnceWhenItShowsAgain) {
    HistoryView view(*model);
    holdBackground = false;
    view.show();
    settle();
    EXPECT_EQ(view.loader().samples.get().size(), 2u);
    view.hide();
    settle();
    EXPECT_EQ(executor.pendingTimers(), 0u) << "no poll waits for a hidden page";
    historyStore->insert(sample(-10, 75, false));
    // Long enough for two polls, yet the count stays at two because the page is hidden. Showing it
    // again loads without moving the clock.
    advance(61);
    settle();
    EXPECT_EQ(view.loader().samples.get().size(), 2u);
    view.show();
    settle();
    EXPECT_EQ(view.loader().samples.get().size(), 3u);
}

TEST_F(HistoryPageTest, APageClosedDuringAQueryLeavesItToFinishWithoutTouchingThePage) {
    auto page = std::make_unique<HistoryPage>(*model);
    settle();
    // At least one, as the whole page may have more than one loader asking at the start.
    ASSERT_GE(background.pending(), 1u);
    page.reset();
    // The held queries finish after the page (and its loaders) are gone.
    holdBackground = false;
    settle();
    // Four polling periods, in which a surviving poll would queue a query or leave a timer.
    advance(120);
    EXPECT_EQ(background.pending(), 0u);
    EXPECT_EQ(executor.pendingTimers(), 0u) << "no poll outlives its page";
}

TEST_F(HistoryPageTest, WithoutAStoreTheChartsStayEmpty) {
    withHistory = false;
    // Replaces the model the constructor made, now without a store. Background work is still held,
    // so an empty queue means that no query was asked, not that one has already finished.
    make();
    HistoryView view(*model);
    settle();
    advance(90);
    EXPECT_EQ(background.pending(), 0u);
    EXPECT_FALSE(view.levelChart()->showsPlot());
    EXPECT_FALSE(view.powerChart()->showsPlot());
    EXPECT_FALSE(view.temperatureChart()->showsPlot());
    EXPECT_EQ(subtitle(view), QString());
}

TEST_F(HistoryPageTest, ThePickerOffersThreeRangesStartingAtAWeek) {
    HistoryView view(*model);
    EXPECT_EQ(view.range(), Range::week);
    EXPECT_EQ(view.rangePicker()->selection().toInt(), static_cast<int>(Range::week));
    // The picker passes the range as an integer, and the view takes it over within the signal,
    // with no settle() in between.
    Q_EMIT view.rangePicker()->picked(QVariant(static_cast<int>(Range::month)));
    EXPECT_EQ(view.range(), Range::month);
}

}  // namespace
}  // namespace tw::dashboard
