/*
 * Checks how two relays turn a model's notices, which come before each store, into a Qt signal
 * that a view can answer by reading the model. The tests set published values, let the event loop
 * run, and compare what the connected slot read or how often it ran. ChangeRelay is held to one
 * signal for all changes of a turn; PacedRelay to one at once and one more when the pace has
 * passed. The last test destroys the relay or the model between the notice and the turn that would
 * tell it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "Tidewarden/model/host/NavigationState.hpp"
#include "platform/observe/Published.hpp"
#include "platform/qt/ChangeRelay.hpp"
#include "platform/qt/PacedRelay.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

using tw::testing::qtApplication;

// A model's worth of published values: they tell their observers before they store.
struct Navigation {
    enum class Section { overview, charging, power };
    enum class Anchor { none, sailing };

    // Declared ahead of the values that take its address, so it is built before them and destroyed
    // after them.
    observe::Signal<> objectWillChange;
    observe::Published<Section> dashboardSection{Section::overview, &objectWillChange};
    observe::Published<bool> dashboardOnScreen{false, &objectWillChange};
    observe::Published<Anchor> focus{Anchor::none, &objectWillChange};
};
using DashboardSection = Navigation::Section;

// Several passes, so that an event posted while another is being handled is delivered too. With
// nothing pending the call returns without waiting.
void drainEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The view reads the model when it hears the change; it must see the values stored by then,
// though the model tells before it stores.
TEST(ChangeRelayTest, TellsOnceOnTheNextTurnWithEveryChangeOfTheTurnStored) {
    qtApplication();
    Navigation navigation;
    ChangeRelay relay(navigation.objectWillChange);
    std::vector<std::pair<DashboardSection, bool>> seen;
    QObject::connect(&relay, &ChangeRelay::changed, [&] {
        seen.emplace_back(navigation.dashboardSection.get(), navigation.dashboardOnScreen.get());
    });

    navigation.dashboardSection.set(DashboardSection::charging);
    navigation.dashboardOnScreen.set(true);
    // Replaces charging before the event loop has run, so the slot is to see only power, paired
    // with true.
    navigation.dashboardSection.set(DashboardSection::power);
    EXPECT_TRUE(seen.empty()) << "told inside the model's notice, before the value was stored";

    drainEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(DashboardSection::power, true));

    // A later turn's change is told again.
    navigation.focus.set(Navigation::Anchor::sailing);
    drainEvents();
    EXPECT_EQ(seen.size(), 2u);
    drainEvents();
    EXPECT_EQ(seen.size(), 2u) << "told without a change";
}

// Readings that come faster than a person reads them are told at the pace: the first at once,
// those within the pace once, at its end, with the values stored last.
TEST(ChangeRelayTest, WithAPaceTellsAtOnceAfterAQuietSpellAndOnceAtTheEndOfThePace) {
    qtApplication();
    Navigation navigation;
    constexpr auto kPace = std::chrono::milliseconds(150);
    PacedRelay relay(navigation.objectWillChange, kPace);
    std::vector<DashboardSection> seen;
    QElapsedTimer sinceFirst;
    qint64 secondAt = -1;
    QObject::connect(&relay, &PacedRelay::changed, [&] {
        seen.push_back(navigation.dashboardSection.get());
        if (seen.size() == 2) secondAt = sinceFirst.elapsed();
    });

    navigation.dashboardSection.set(DashboardSection::charging);
    drainEvents();
    ASSERT_EQ(seen, std::vector{DashboardSection::charging});
    sinceFirst.start();

    navigation.dashboardSection.set(DashboardSection::power);
    drainEvents();
    // Power is overwritten within the pace, so it must not turn up in the list: charging is
    // followed directly by overview.
    navigation.dashboardSection.set(DashboardSection::overview);
    drainEvents();
    EXPECT_EQ(seen.size(), 1u) << "told within the pace";

    QElapsedTimer waited;
    waited.start();
    // The limit of 5 s makes a relay that never tells fail the assertion below instead of hanging
    // the test.
    while (seen.size() < 2 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_EQ(seen, (std::vector{DashboardSection::charging, DashboardSection::overview}));
    // The clock was started after the first signal had already been told, so it can read a little
    // less than the pace: the bound is 150 * 9 / 10 - 5 = 130 ms.
    EXPECT_GE(secondAt, kPace.count() * 9 / 10 - 5);
    drainEvents();
    EXPECT_EQ(seen.size(), 2u) << "told without a change";
}

TEST(ChangeRelayTest, ARelayGoneBeforeTheTurnTellsNothingAndAGoneModelIsHarmless) {
    qtApplication();
    int told = 0;
    {
        Navigation navigation;
        auto relay = std::make_unique<ChangeRelay>(navigation.objectWillChange);
        QObject::connect(relay.get(), &ChangeRelay::changed, [&] { ++told; });
        navigation.dashboardOnScreen.set(true);
        // The notice has been given but its turn has not run, so a telling may be pending when the
        // relay goes.
        relay.reset();
        drainEvents();
    }
    EXPECT_EQ(told, 0);

    auto navigation = std::make_unique<Navigation>();
    ChangeRelay relay(navigation->objectWillChange);
    // This slot must not read the model: it runs after the model is destroyed, as the notice given
    // before that is still told once.
    QObject::connect(&relay, &ChangeRelay::changed, [&] { ++told; });
    navigation->dashboardOnScreen.set(true);
    navigation.reset();
    drainEvents();
    EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace tw::platform::qt
