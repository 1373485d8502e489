/*
 * Checks the energy section of the popover, from the choice of what to show up to the widgets that
 * show it. A ready flag and a list of apps are turned into a state, at most three rows and a text
 * for the rest. The section reads both through callbacks, so a test changes the fixture's fields
 * and then calls refresh() to have them picked up. Counters in the icon and link callbacks reveal
 * when a row is newly built and when the link is pressed.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "Tidewarden/ui/design/DesignApp.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/TextButton.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "Tidewarden/ui/popover/EnergyPopoverSection.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::popover {
namespace {

using tw::testing::child;

// The id also serves as the name. The pid depends only on the id's length, so "app0" and "app1"
// both get 4004; only the id tells such entries apart.
core::AppEnergyUsage app(std::string id, std::optional<double> watts, double cpu = 0) {
    core::AppEnergyUsage u;
    u.id = id;
    u.pid = 4000 + int(id.size());
    u.name = id;
    u.watts = watts;
    u.cpuPercent = cpu;
    u.isApp = true;
    return u;
}

// Usage falls by one watt per entry, from 10 W for app0 to 1 W for the tenth, so the list is
// already sorted by use.
std::vector<core::AppEnergyUsage> apps(int count) {
    std::vector<core::AppEnergyUsage> out;
    for (int i = 0; i < count; ++i) out.push_back(app("app" + std::to_string(i), 10.0 - i));
    return out;
}

TEST(EnergySectionContent, ThreeRowsAndALinkForTheRest) {
    struct Case {
        const char* name;
        bool ready;
        int entries;
        EnergySectionContent::State state;
        std::size_t shown;
        std::optional<QString> more;
    };
    // An empty list means measuring before the first result and idle after it. The link counts
    // what is left after three rows: 4 entries give "1 more", 10 give "7 more", and 3 or fewer
    // give no text at all.
    const Case cases[] = {
        {"before the first measurement", false, 0, EnergySectionContent::measuring, 0, {}},
        {"nothing noticeable", true, 0, EnergySectionContent::idle, 0, {}},
        {"one", true, 1, EnergySectionContent::rows, 1, {}},
        {"exactly three: no link", true, 3, EnergySectionContent::rows, 3, {}},
        {"four: one more", true, 4, EnergySectionContent::rows, 3, QStringLiteral("1 more")},
        {"ten: seven more", true, 10, EnergySectionContent::rows, 3, QStringLiteral("7 more")},
    };
    for (const auto& c : cases) {
        const auto list = apps(c.entries);
        const auto content = energySectionContent(c.ready, list);
        EXPECT_EQ(content.state, c.state) << c.name;
        // The loop below indexes the shown rows, so a wrong count has to stop the test first.
        ASSERT_EQ(content.shown.size(), c.shown) << c.name;
        for (std::size_t i = 0; i < c.shown; ++i) EXPECT_EQ(content.shown[i], list[i]) << c.name;
        EXPECT_EQ(content.more, c.more) << c.name;
    }
}

// A section over a list the test changes, with the gear tile for every icon.
struct Fixture {
    bool ready = true;
    std::vector<core::AppEnergyUsage> visible;
    int shownAll = 0;
    int icons = 0;

    // The callbacks capture this fixture, so it must stay in place and outlive the section; tests
    // declare it first for that reason.
    std::unique_ptr<EnergyPopoverSection> make() {
        EnergySectionSource source{[this] { return ready; }, [this] { return visible; }, {}};
        auto icon = [this](const core::AppEnergyUsage&, QWidget* parent) -> QWidget* {
            ++icons;
            return new QWidget(parent);
        };
        auto section =
            std::make_unique<EnergyPopoverSection>(std::move(source), icon, [this] { ++shownAll; });
        section->resize(330, section->sizeHint().height());
        return section;
    }
};

TEST(EnergyPopoverSection, ValueColourFollowsTheSignificanceRule) {
    design::testing::designApp();
    struct Case {
        const char* name;
        std::optional<double> watts;
        double cpu;
        QString text;
        bool significant;
    };
    // Watts decide whenever they are known: 0.99 W stays plain even at 95 % processor use. Without
    // watts the processor share decides, from 10 % on. The limits apply to the raw value and not
    // the rounded text, so 9.9 shows as "10%" and 0.99 as "1.0 W" without being marked.
    const Case cases[] = {
        {"9.9 % without watts", std::nullopt, 9.9, "10%", false},
        {"10 % without watts", std::nullopt, 10, "10%", true},
        {"0.99 W at high processor use", 0.99, 95, "1.0 W", false},
        {"1.0 W", 1.0, 1, "1.0 W", true},
    };
    const design::Color warning = design::Tone(design::Tone::warning).foreground();
    for (const auto& c : cases) {
        EnergyAppRow row(app("x", c.watts, c.cpu),
                         [](const core::AppEnergyUsage&, QWidget* p) { return new QWidget(p); });
        EXPECT_EQ(child<design::TabularLabel>(row, "valueLabel")->text(), c.text) << c.name;
        EXPECT_EQ(child<design::TabularLabel>(row, "valueLabel")->color(),
                  c.significant ? warning : design::Palette::textPrimary())
            << c.name;
        // The tooltip goes with the warning colour: significant rows have one and the others have
        // none.
        EXPECT_EQ(row.toolTip().isEmpty(), !c.significant) << c.name;
    }
}

TEST(EnergyPopoverSection, FollowsTheMonitorKeepingRowsById) {
    design::testing::designApp();
    Fixture f;
    f.ready = false;
    auto section = f.make();
    // The list has this height before any row exists and again with three rows, so the section
    // does not change size when the first measurement arrives.
    EXPECT_EQ(section->list()->height(), kEnergyListHeight);
    EXPECT_TRUE(section->rows().empty());

    f.ready = true;
    f.visible = apps(10);
    f.visible[1].name = "<b>Bold</b> & co";
    section->refresh();
    auto rows = section->rows();
    ASSERT_EQ(rows.size(), 3u);
    // Names are shown as they are, never read as markup.
    EXPECT_EQ(child<design::TextLine>(rows[1], "nameLabel")->text(), "<b>Bold</b> & co");
    EXPECT_TRUE(child<design::TextButton>(section, "moreButton")->isVisibleTo(section.get()));
    EXPECT_EQ(child<design::TextButton>(section, "moreButton")->text(), "7 more");
    EXPECT_EQ(section->list()->height(), kEnergyListHeight);
    EXPECT_EQ(f.icons, 3);

    // A reorder moves the same rows; only the newcomer gets an icon made.
    EnergyAppRow* first = rows[0];
    EnergyAppRow* second = rows[1];
    // The swap gives app1, app0, app2, app3 and so on; erasing index 2 drops app2, and cutting to
    // three leaves app1, app0, app3. Two rows are therefore reused and app3 is the only new one,
    // which takes the icon count from 3 to 4. With exactly three entries the link disappears.
    std::swap(f.visible[0], f.visible[1]);
    f.visible.erase(f.visible.begin() + 2);
    f.visible.resize(3);
    section->refresh();
    rows = section->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], second);
    EXPECT_EQ(rows[1], first);
    EXPECT_EQ(rows[2]->usage().id, "app3");
    EXPECT_EQ(f.icons, 4);
    EXPECT_FALSE(child<design::TextButton>(section, "moreButton")->isVisibleTo(section.get()));

    // A fourth entry brings the link back, so there is something to click.
    f.visible = apps(4);
    section->refresh();
    QTest::mouseClick(child<design::TextButton>(section, "moreButton"), Qt::LeftButton);
    EXPECT_EQ(f.shownAll, 1);

    // The monitor is still ready, so an emptied list has to read as idle and not return to
    // measuring.
    f.visible.clear();
    section->refresh();
    EXPECT_TRUE(section->rows().empty());
    EXPECT_EQ(section->content().state, EnergySectionContent::idle);
}

}  // namespace
}  // namespace tw::popover
