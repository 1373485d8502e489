/*
 * Runs the recommendation bar in a real host widget and checks what it shows, where it fits and
 * what its two buttons do. Each test first calls bar(), which starts the fixture and lays out the
 * bar, and then suggest(), which publishes a value the bar reacts to. Results are read from child
 * widgets looked up by object name, from the navigation values, from the router's record of
 * presented sections and from the stored preferences. bar() has to come first, because suggest()
 * works through the model that bar() starts.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QTextDocument>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "Tidewarden/ui/dashboard/RecommendationBar.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "pages/PageFixture.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

using core::Recommendation;
using design::Tone;
using model::SettingAnchor;

// Gives the rich-text form in which the tooltips are expected: convertFromPlainText escapes the
// text and puts it in paragraph markup, and WhiteSpaceNormal lets long lines wrap. A comparison
// with the bare string would fail on the markup alone.
QString tip(const QString& text) {
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

// The bar in a host column, as the overview and the panel place it.
class RecommendationBarTest : public dashboard::testing::PageTest {
  protected:
    // The returned reference is valid only while host lives. A second call in one test would
    // replace host and delete the first bar with it, so call it once and keep the reference.
    RecommendationBar& bar(bool compact) {
        makeAndStart();
        host = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(host.get());
        column->setSpacing(12);
        // Built before it has a parent, as the hosts' factories build it.
        bar_ = new RecommendationBar({*model, navigation, router}, compact);
        // The layout is already installed on host, so adding the bar makes host its parent and
        // owner.
        column->addWidget(bar_);
        // An empty neighbour gives the column a second item, so the bar is laid out among others
        // and not as the sole content.
        column->addWidget(new QWidget);
        host->resize(720, 200);
        host->show();
        settle();
        return *bar_;
    }
    // Publishes a suggestion as the model would and lets the bar hear of it. The model's own
    // work is not run here: it would recompute the suggestion from the (empty) history.
    void suggest(std::optional<Recommendation> recommendation) {
        // nullopt stands for no suggestion and makes the bar hide.
        model->advice().recommendation.set(recommendation);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QWidget> host;
    // Not owned here: host deletes the bar as its child.
    RecommendationBar* bar_ = nullptr;
};

// The whole table as the user meets it: the tile, the words, and the card "Show me" lights.
TEST_F(RecommendationBarTest, ContentAndAnchorOfEverySuggestion) {
    // What one suggestion must produce. Only the beginning of the reason is held, so the rest of
    // the sentence can change without touching this table.
    struct Row {
        Recommendation recommendation;
        const char* symbol;
        Tone tone;
        const char* title;
        const char* reasonStart;
        SettingAnchor anchor;
    };
    // The order counts: row i is compared with entry i of recommendationBarContent().
    const Row rows[] = {
        {Recommendation::heatProtection, "thermometer.sun.fill", Tone::warning,
         "Turn on Heat Guard", "The battery reached 35 °C or more while charging.",
         SettingAnchor::heatProtection},
        {Recommendation::chargeLimit, "battery.75percent", Tone::success,
         "Set a charge limit of 80%", "Your Mac is on the adapter most of the time",
         SettingAnchor::chargeLimit},
        {Recommendation::automaticDischarge, "arrow.down.to.line", Tone::processing,
         "Turn on automatic discharge", "The battery is well above your limit while plugged in.",
         SettingAnchor::discharge},
        {Recommendation::sailing, "sailboat.fill", Tone::info, "Turn on Drift",
         "Charging restarts many times a day at the limit.", SettingAnchor::sailing},
        {Recommendation::calibration, "dial.medium.fill", Tone::neutral, "Calibrate the battery",
         "The battery hasn't been calibrated for a while.", SettingAnchor::calibration},
    };
    // Equal sizes keep the indexing in the loop within bounds, and a suggestion added to the
    // content without a row here fails at once.
    ASSERT_EQ(std::size(rows), recommendationBarContent().size());
    // One bar serves all the rows, so each pass after the first also checks the change from one
    // suggestion to the next.
    auto& b = bar(false);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.title);
        EXPECT_EQ(recommendationBarContent()[i].recommendation, row.recommendation);
        EXPECT_EQ(recommendationBarRow(row.recommendation).symbol, row.symbol);

        suggest(row.recommendation);
        ASSERT_TRUE(b.isVisible());
        EXPECT_EQ(b.tile()->tone(), row.tone);
        EXPECT_EQ(b.titleText()->text(), QString::fromUtf8(row.title));
        // The following lines call through this pointer, so a null result ends the test here
        // instead of crashing it.
        ASSERT_NE(child<design::TextLine>(b, "reasonLine"), nullptr);
        EXPECT_TRUE(child<design::TextLine>(b, "reasonLine")
                        ->text()
                        .startsWith(QString::fromUtf8(row.reasonStart)));
        EXPECT_EQ(child<QWidget>(b, "textBlock")->toolTip(),
                  tip(child<design::TextLine>(b, "reasonLine")->text()));

        // Cleared first, so that the anchor left by an earlier row cannot stand in for the one
        // this click must set.
        navigation.focus.set(std::nullopt);
        child<design::BrimButton>(b, "showMeButton")->click();
        EXPECT_EQ(navigation.focus.get(), row.anchor);
        EXPECT_EQ(navigation.dashboardSection.get(), model::DashboardSection::charging);
    }
}

TEST_F(RecommendationBarTest, CompactShowsTheTitleAndKeepsTheReasonOnHover) {
    auto& b = bar(true);
    suggest(Recommendation::sailing);
    // optionalChild, since here the absence of the line is the expected result.
    EXPECT_EQ(tw::testing::optionalChild<design::TextLine>(b, "reasonLine"), nullptr);
    EXPECT_EQ(b.titleText()->text(), QStringLiteral("Turn on Drift"));
    // The tooltip is markup, so a fragment is matched. It comes from further into the reason than
    // the opening words in the table above, which shows that the hover text carries more than the
    // first sentence.
    EXPECT_TRUE(child<QWidget>(b, "textBlock")
                    ->toolTip()
                    .contains(QStringLiteral("With Drift, the level sinks")));
    EXPECT_EQ(child<dashboard::DismissButton>(b, "dismissButton")->accessibleName(),
              QStringLiteral("Dismiss"));
    EXPECT_EQ(child<dashboard::DismissButton>(b, "dismissButton")->toolTip(),
              tip(QStringLiteral("Hide this suggestion for 30 days")));
    EXPECT_EQ(child<dashboard::DismissButton>(b, "dismissButton")->size(), QSize(20, 20));
}

// In the panel's narrow column every title shows whole beside "Show me": it wraps and the bar
// grows, rather than ending in "…".
TEST_F(RecommendationBarTest, EveryTitleShowsWholeBesideShowMeInThePanel) {
    auto& b = bar(true);
    // Without margins the bar gets the full width of the host, which the check for exactly 336
    // below relies on.
    host->layout()->setContentsMargins(0, 0, 0, 0);
    host->resize(336, 400);  // the panel's column
    bool wrapped = false;
    for (const RecommendationBarRow& row : recommendationBarContent()) {
        suggest(row.recommendation);
        // A new title can change the number of lines, so the layout must come to rest before any
        // geometry is read.
        settle();
        const design::WrappedText* title = b.titleText();
        SCOPED_TRACE(title->text().toStdString());
        ASSERT_EQ(b.width(), 336);
        const QFontMetricsF metrics(title->font());
        // Measures the title at the width it really has. The height of 1e6 is in effect no limit,
        // so the rectangle's height is what all the wrapped lines need together.
        const QRectF needed = metrics.boundingRect(QRectF(0, 0, title->width(), 1e6),
                                                   Qt::TextWordWrap, title->text());
        // Taller than one line of the font means that this title wrapped. At least one must, or
        // the height checks would pass without ever meeting a second line.
        wrapped = wrapped || needed.height() > metrics.height();
        EXPECT_GE(title->height(), std::ceil(needed.height())) << "the title is cut";
        // Translated into the bar's coordinates, so that the title can be compared with the bar's
        // height and the button's position.
        const QRect shown(title->mapTo(&b, QPoint(0, 0)), title->size());
        EXPECT_LE(shown.right(), child<QWidget>(b, "showMeButton")->geometry().left());
        EXPECT_LE(shown.bottom(), b.height());
    }
    EXPECT_TRUE(wrapped) << "no title needed a second line at this width";
}

// The sequence none, one, none covers both changes. A hidden widget is skipped by the box layout,
// which is why isHidden() is enough to show that no room is taken.
TEST_F(RecommendationBarTest, WithoutASuggestionItTakesNoRoomAndComesBackWithOne) {
    auto& b = bar(false);
    suggest(std::nullopt);
    EXPECT_TRUE(b.isHidden());
    EXPECT_FALSE(b.shown());
    suggest(Recommendation::chargeLimit);
    EXPECT_TRUE(b.isVisible());
    suggest(std::nullopt);
    EXPECT_TRUE(b.isHidden());
}

TEST_F(RecommendationBarTest, LongReasonIsCutToOneLineWithTheWholeTextAsTooltip) {
    auto& b = bar(false);
    suggest(Recommendation::chargeLimit);
    // Narrower than the 720 of bar(), so that the reason no longer fits on its line.
    host->resize(460, 200);
    settle();
    // text() keeps the full reason whatever the width; elidedText() gives what fits into the width
    // passed to it.
    const QString whole = child<design::TextLine>(b, "reasonLine")->text();
    const QString drawn = child<design::TextLine>(b, "reasonLine")
                              ->elidedText(child<design::TextLine>(b, "reasonLine")->width());
    EXPECT_NE(drawn, whole);
    EXPECT_TRUE(drawn.endsWith(QStringLiteral("…")));
    EXPECT_EQ(child<QWidget>(b, "textBlock")->toolTip(), tip(whole));
    // The buttons are not pushed out of the card.
    EXPECT_LE(child<dashboard::DismissButton>(b, "dismissButton")->geometry().right(), b.width());
}

// "Show me" sets the page, then presents the window, then sets the focus: the page the window
// builds must find the focus already set, and the section it opens on must be charging.
TEST_F(RecommendationBarTest, ShowMeSetsSectionThenPresentsThenFocuses) {
    auto& b = bar(true);
    suggest(Recommendation::automaticDischarge);
    // Starts on another section, so that ending on charging can only be the work of showMe().
    navigation.dashboardSection.set(model::DashboardSection::history);
    // Each entry notes how many presents had happened when the value was set, which puts both
    // changes in order relative to the window. Declared before the subscriptions, it also outlives
    // them.
    std::vector<std::string> order;
    auto section = navigation.dashboardSection.subscribe([&](model::DashboardSection s) {
        order.push_back("section " + std::string(model::rawValue(s)) + " after " +
                        std::to_string(router.presented.size()) + " presents");
    });
    auto focus = navigation.focus.subscribe([&](std::optional<SettingAnchor> a) {
        order.push_back("focus " + std::string(a ? model::rawValue(*a) : "none") + " after " +
                        std::to_string(router.presented.size()) + " presents");
    });
    b.showMe();
    // Only the first and last entries are fixed; further notifications in between are allowed.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order.front(), "section charging after 0 presents");
    EXPECT_EQ(order.back(), "focus discharge after 1 presents");
    ASSERT_EQ(router.presented.size(), 1u);
    EXPECT_EQ(router.presented[0], model::DashboardSection::charging);
}

TEST_F(RecommendationBarTest, DismissHidesItForThirtyDays) {
    auto& b = bar(false);
    suggest(Recommendation::chargeLimit);
    // Read before the click, as the stored date must lie 30 * 86400 = 2,592,000 seconds after it,
    // give or take one second.
    const Date now = executor.now();
    child<dashboard::DismissButton>(b, "dismissButton")->click();
    settle();
    const auto& dismissed = prefs().dismissedRecommendations;
    // Ends the test when the key is missing, since at() below would throw.
    ASSERT_EQ(dismissed.count("chargeLimit"), 1u);
    EXPECT_NEAR(unixSeconds(dismissed.at("chargeLimit")) - unixSeconds(now), 30 * 86400.0, 1.0);
    // Checked before it is dereferenced: the dismissal must reach the saved preferences as well as
    // those in memory.
    ASSERT_TRUE(savedPrefs());
    EXPECT_EQ(savedPrefs()->dismissedRecommendations.count("chargeLimit"), 1u);
    // Compared with the dismissed suggestion and not with nullopt, because another suggestion may
    // take its place.
    EXPECT_NE(model->advice().recommendation.get(), Recommendation::chargeLimit);
    EXPECT_NE(b.shown(), Recommendation::chargeLimit);
}

}  // namespace
}  // namespace tw::dashboard
