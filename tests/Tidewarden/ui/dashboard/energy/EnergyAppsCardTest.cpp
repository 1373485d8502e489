/*
 * Drives the card of energy-using apps the way the program does: a test publishes rows through the
 * live monitor, lets the event loop deliver them, and reads the rows the card built. Input goes
 * the other way, with mouse moves and clicks sent to the window and their effect read from the
 * fake terminator or the model's preferences. Card, model and monitor are tied together, since the
 * card holds on to the other two; the window that owns the card must therefore go before the
 * model.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QVBoxLayout>
#include <algorithm>

#include "../../design/DesignApp.hpp"
#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/model/history/HistoryLoader.hpp"
#include "Tidewarden/ui/dashboard/DashboardBinding.hpp"
#include "Tidewarden/ui/dashboard/charts/AppColors.hpp"
#include "Tidewarden/ui/dashboard/charts/LiveChartsGrid.hpp"
#include "Tidewarden/ui/dashboard/energy/EnergyAppsCard.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "platform/testing/FakeAppTerminator.hpp"
#include "platform/testing/FakeRunningApplications.hpp"
#include "support/qt/NamedChild.hpp"
#include "support/qt/PaintCount.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::dashboard {
namespace {

using platform::apps::ActivationPolicy;
using tw::testing::child;

// The id also serves as name and as the end of the bundle identifier. A process that is no app
// gets no identifier.
core::AppEnergyUsage usage(std::string id, double watts, bool isApp = true) {
    core::AppEnergyUsage u;
    u.id = id;
    // The pid comes from the id and lies between 1000 and 30999, so a row published again under
    // the same id is the same process.
    u.pid = std::int32_t(std::hash<std::string>{}(id) % 30000) + 1000;
    u.name = id;
    u.bundleID = isApp ? std::optional<std::string>("org.example." + id) : std::nullopt;
    u.watts = watts;
    u.cpuPercent = watts * 10;
    u.isApp = isApp;
    return u;
}

class EnergyAppsCardTest : public model::AppModelTest {
  protected:
    EnergyAppsCardTest() {
        design::testing::designApp();
        make();
    }
    ~EnergyAppsCardTest() override {
        // The card in the window refers to the model and its monitor, so it has to be deleted
        // first.
        window.reset();
        model.reset();
    }

    // A second call replaces the window and deletes the earlier card with it, so references from
    // the first call must not be used afterwards.
    EnergyAppsCard& shown() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        card = new EnergyAppsCard(*model, model->liveMonitor(), terminator);
        // The layout hands the card to the window, which deletes it; the card member is a plain
        // pointer that owns nothing.
        layout->addWidget(card);
        window->resize(330, 520);
        window->show();
        // ASSERT_TRUE returns without a value and would not compile in a function that returns a
        // reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *card;
    }
    void publish(std::vector<core::AppEnergyUsage> rows, bool ready = true) {
        auto& live = model->liveMonitor();
        live.energy.set(std::move(rows));
        live.energyReady.set(ready);
        QCoreApplication::processEvents();  // the relay delivers on the next turn
    }
    std::vector<std::string> shownIds() const {
        std::vector<std::string> ids;
        for (auto* row : card->rows()) ids.push_back(row->row().usage.id);
        return ids;
    }
    void hover(EnergyMiniRow* row) {
        // The move goes to the window at the row's centre, so the row has to be laid out and
        // visible for it to count as hovered.
        QTest::mouseMove(window.get(), row->mapTo(window.get(), row->rect().center()));
        QCoreApplication::processEvents();
    }

    void preferencesIncludeBackground(bool on) {
        auto preferences = model->preferences.get();
        preferences.includeBackgroundProcesses = on;
        model->setPreferences(preferences);
    }

    // Declared before the terminator, which is constructed from it; members are built in this
    // order.
    platform::apps::FakeRunningApplications apps;
    platform::apps::FakeAppTerminator terminator{apps};
    std::unique_ptr<QWidget> window;
    EnergyAppsCard* card = nullptr;
};

TEST_F(EnergyAppsCardTest, MeasuringUntilTheFirstAverageThenRowsOrTheEmptyNote) {
    auto& c = shown();
    // The flag decides, not the list: with ready false the card keeps measuring although a row has
    // been published.
    publish({usage("Mail", 3)}, false);
    EXPECT_TRUE(c.isMeasuring());
    EXPECT_TRUE(c.rows().empty());  // rows exist, but nothing is averaged yet

    publish({usage("Mail", 3), usage("Books", 0.5)});
    EXPECT_FALSE(c.isMeasuring());
    EXPECT_FALSE(c.isEmpty());
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"Mail", "Books"}));
    const auto* mail = c.row("Mail");
    EXPECT_EQ(child<design::TabularLabel>(mail, "valueLabel")->text(), "3.0 W");
    // The accessible name tells of high use in words: 3 W is marked as significant, 0.5 W below is
    // not.
    EXPECT_EQ(mail->accessibleName(), "Mail, significant energy");
    // The bar is scaled to the largest row, which fills its whole width.
    EXPECT_EQ(child<EnergyBar>(mail, "energyBar")->fillWidth(),
              child<EnergyBar>(mail, "energyBar")->width());
    EXPECT_EQ(c.row("Books")->accessibleName(), "Books");

    publish({usage("Tiny", 0.01)});  // below what the monitor shows
    EXPECT_TRUE(c.isEmpty());
    EXPECT_TRUE(c.rows().empty());
}

TEST_F(EnergyAppsCardTest, TwentyRowsAtMost) {
    auto& c = shown();
    std::vector<core::AppEnergyUsage> many;
    // 21 rows from 30 W down to 10 W: the last and smallest, App120, is the one that falls off.
    for (int i = 0; i < 21; ++i) many.push_back(usage("App" + std::to_string(100 + i), 30.0 - i));
    publish(many);
    ASSERT_EQ(c.rows().size(), 20u);
    EXPECT_EQ(c.row("App120"), nullptr);
}

TEST_F(EnergyAppsCardTest, HoverOffersQuitOnApplicationsOnlyAndItReachesOnlyThatApplication) {
    auto& c = shown();
    // Without this the list would leave out indexer, which is not an app, and there would be no
    // row to hover.
    preferencesIncludeBackground(true);
    auto mail = usage("Mail", 5);
    auto daemon = usage("indexer", 4, false);
    // An application without an identifier cannot be told from what its pid names by then.
    auto nameless = usage("Nameless", 3);
    nameless.bundleID.reset();
    publish({mail, daemon, nameless});
    // A quit request is checked against the running application behind the pid, so Mail has to be
    // registered with the same identifier as its row.
    apps.add({mail.pid, mail.bundleID, "Mail", ActivationPolicy::regular});

    hover(c.row("indexer"));
    EXPECT_TRUE(c.row("indexer")->isHovering());
    EXPECT_FALSE(child<QAbstractButton>(c.row("indexer"), "quitButton")->isVisible());
    hover(c.row("Nameless"));
    EXPECT_TRUE(c.row("Nameless")->isHovering());
    EXPECT_FALSE(child<QAbstractButton>(c.row("Nameless"), "quitButton")->isVisible());

    hover(c.row("Mail"));
    EXPECT_FALSE(c.row("indexer")->isHovering());
    ASSERT_TRUE(child<QAbstractButton>(c.row("Mail"), "quitButton")->isVisible());
    // The tooltip is rich text; turned into plain text, it can be compared without its markup.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(
                  child<QAbstractButton>(c.row("Mail"), "quitButton")->toolTip())
                  .toPlainText(),
              "Ask Mail to quit. It can still ask you to save your work.");
    QTest::mouseClick(child<QAbstractButton>(c.row("Mail"), "quitButton"), Qt::LeftButton);
    EXPECT_EQ(terminator.terminated, (std::vector<std::int32_t>{mail.pid}));

    // The pid now names another application, or an ended one: nothing is sent.
    apps.add({mail.pid, "org.example.Other", "Other", ActivationPolicy::regular});
    QTest::mouseClick(child<QAbstractButton>(c.row("Mail"), "quitButton"), Qt::LeftButton);
    apps.remove(mail.pid);
    QTest::mouseClick(child<QAbstractButton>(c.row("Mail"), "quitButton"), Qt::LeftButton);
    // Three clicks, one request: the count still comes from the first click, when pid and
    // identifier matched.
    EXPECT_EQ(terminator.terminated.size(), 1u);

    // Leaving hides it.
    QTest::mouseMove(window.get(), QPoint(2, window->height() - 2));
    QCoreApplication::processEvents();
    EXPECT_FALSE(child<QAbstractButton>(c.row("Mail"), "quitButton")->isVisible());
}

// Where "Quit" can only send SIGTERM, the button's help does not promise a question.
TEST_F(EnergyAppsCardTest, QuitHelpFollowsWhatTheRequestCanDo) {
    terminator.windowsAsked = false;
    auto& c = shown();
    publish({usage("Mail", 5)});
    hover(c.row("Mail"));
    EXPECT_EQ(QTextDocumentFragment::fromHtml(
                  child<QAbstractButton>(c.row("Mail"), "quitButton")->toolTip())
                  .toPlainText(),
              "Ask Mail to quit. It may close at once, without asking you to save your work.");
}

TEST_F(EnergyAppsCardTest, TheHoveredRowSurvivesAReorder) {
    auto& c = shown();
    publish({usage("Mail", 5), usage("Books", 4), usage("Maps", 3)});
    auto* maps = c.row("Maps");
    hover(maps);
    ASSERT_TRUE(maps->isHovering());

    // Maps goes from third place to first while the mouse stays where it was. Rebuilding the rows
    // would lose the hover and take the quit button away under the user's hand.
    publish({usage("Maps", 9), usage("Mail", 5), usage("Books", 4)});
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"Maps", "Mail", "Books"}));
    EXPECT_EQ(c.row("Maps"), maps);  // the same row, moved
    EXPECT_TRUE(maps->isHovering());
    EXPECT_TRUE(child<QAbstractButton>(maps, "quitButton")->isVisible());
    // At 9 W Maps is now the largest row, so its bar is full.
    EXPECT_EQ(child<EnergyBar>(maps, "energyBar")->fraction(), 1);
}

TEST_F(EnergyAppsCardTest, BackgroundListsProcessesAndIsKeptAcrossAReload) {
    auto& c = shown();
    publish({usage("Mail", 5), usage("indexer", 4, false)});
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"Mail"}));

    QTest::mouseClick(c.backgroundChip(), Qt::LeftButton);
    EXPECT_TRUE(model->preferences.get().includeBackgroundProcesses);
    // The click has already changed the preference, but the rows follow on a later turn of the
    // event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"Mail", "indexer"}));

    // Stands for a restart: the window goes before the model it refers to, and make() builds a new
    // model that has to find the stored preference. From here on c refers to a deleted card, hence
    // the new reference below.
    window.reset();
    model.reset();
    make();
    EXPECT_TRUE(model->preferences.get().includeBackgroundProcesses);
    auto& again = shown();
    EXPECT_TRUE(again.backgroundChip()->isOn());

    QTest::mouseClick(again.backgroundChip(), Qt::LeftButton);
    EXPECT_FALSE(model->preferences.get().includeBackgroundProcesses);
}

// The model tells of every change and the monitor of every measurement: a notice that changes no
// row repaints nothing, and a changed figure repaints the card.
TEST_F(EnergyAppsCardTest, AnUnchangedListRepaintsNothing) {
    auto& c = shown();
    publish({usage("Mail", 5), usage("Books", 4)});
    // Paints left over from publishing have to be done before counting starts.
    ASSERT_TRUE(tw::testing::drawPending(&c));
    tw::testing::PaintCount count(&c);
    // Both notices are sent by hand with no data changed. Pending paints are then drawn, so a
    // needless repaint would show up in the count.
    model->liveMonitor().objectWillChange.emit();
    model->objectWillChange.emit();
    ASSERT_TRUE(tw::testing::drawPending(&c));
    EXPECT_EQ(count.total(), 0) << count.seen();

    publish({usage("Mail", 6), usage("Books", 4)});
    EXPECT_TRUE(tw::testing::processEventsUntil([&] { return count.total() > 0; }));
}

// The monitor publishes a new average every second. A row's colour stays with it from one to
// the next while it stays among the five largest, in the list and in the chart beside it, though
// others fall out or come in: "yes" keeps the fifth colour it got by name when "sh" leaves.
TEST_F(EnergyAppsCardTest, ARowKeepsItsColourInTheListAndTheChartWhileOthersComeAndGo) {
    auto& c = shown();
    // In the first frame "yes" is fifth by name, and in the second, with "sh" gone, it would be
    // fourth. Colours dealt out afresh for each frame would therefore change there. "awk" then
    // comes in ahead of it by name.
    const std::vector<std::vector<core::AppEnergyUsage>> frames = {
        {usage("yes", 9), usage("Xorg", 4), usage("bash", 3), usage("code", 2), usage("sh", 1.5)},
        {usage("yes", 9), usage("Xorg", 4), usage("bash", 3), usage("code", 2)},
        {usage("yes", 9), usage("Xorg", 4), usage("bash", 3), usage("awk", 2.5), usage("code", 2)},
    };
    model::HistoryLoader loader(model->background());
    std::optional<design::Color> colour;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        publish(frames[i]);
        ASSERT_NE(c.row("yes"), nullptr);
        const auto shownColour = c.row("yes")->row().color;
        ASSERT_TRUE(shownColour);
        // The first frame sets the colour that the later ones are held to, in the list and in the
        // chart.
        if (!colour) colour = shownColour;
        EXPECT_EQ(*shownColour, *colour);
        // The chart's fields are made straight from the model, without a chart widget, so both
        // views are compared on the same published frame.
        const auto chart = energyCardFields(liveChartsInput(*model, loader));
        const auto line = std::find_if(chart.series.begin(), chart.series.end(),
                                       [](const auto& s) { return s.name == "yes"; });
        ASSERT_NE(line, chart.series.end());
        EXPECT_EQ(line->color, *colour);
    }
    // Index 4 is the fifth colour, by the name order of the first frame; by watts "yes" would have
    // come first.
    EXPECT_EQ(*colour, appColorPalette()[4]);
}

}  // namespace
}  // namespace tw::dashboard
