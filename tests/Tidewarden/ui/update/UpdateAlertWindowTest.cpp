/*
 * Drives one update window through its stages and checks which buttons show, which number each of
 * them sends and how closing behaves. The fixture owns the window and a spy on its chosen signal,
 * so a test acts on the window and then reads the recorded choices in the order they were sent.
 * Buttons are found by object name, and their visibility means something only once the window
 * itself has been shown.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "../design/DesignApp.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/update/UpdateAlertWindow.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::update {
namespace {

using tw::testing::child;

using platform::update::UpdateChoice;
using Stage = UpdateAlertWindow::Stage;

platform::update::UpdateItem release() {
    platform::update::UpdateItem item;
    item.version = item.displayVersion = "2.0";
    item.notes = "Notes.";
    return item;
}

class UpdateAlertWindowTest : public ::testing::Test {
  protected:
    std::vector<int> choices() const {
        std::vector<int> out;
        for (const auto& call : spy) out.push_back(call.at(0).value<int>());
        return out;
    }

    QApplication& app = design::testing::designApp();  // before any widget
    // Must stay above the spy: members are built in this order, and the spy connects to a living
    // window.
    UpdateAlertWindow window;
    QSignalSpy spy{&window, &UpdateAlertWindow::chosen};
};

TEST_F(UpdateAlertWindowTest, OffersTheThreeChoicesOnlyWithARelease) {
    struct Case {
        Stage stage;
        std::function<void(UpdateAlertWindow&)> show;
        bool choices;
        bool close;
        QString closeText;
    };
    const Case cases[] = {
        {Stage::checking, [](auto& w) { w.showChecking(); }, false, true, "Cancel"},
        {Stage::found, [](auto& w) { w.showFound(release(), "1.3.5"); }, true, false, ""},
        {Stage::upToDate, [](auto& w) { w.showUpToDate("1.3.5"); }, false, true, "OK"},
        {Stage::installing, [](auto& w) { w.showInstalling(release()); }, false, false, ""},
        {Stage::installed, [](auto& w) { w.showInstalled(release()); }, false, true, "OK"},
        {Stage::error, [](auto& w) { w.showError("It broke."); }, false, true, "OK"},
    };
    window.show();
    // The same window runs through all stages, so a button left over from the stage before, such
    // as install after found, fails the next row.
    for (const auto& c : cases) {
        c.show(window);
        EXPECT_EQ(window.stage(), c.stage);
        EXPECT_EQ(child<design::BrimButton>(window, "installButton")->isVisible(), c.choices);
        EXPECT_EQ(child<design::BrimButton>(window, "skipButton")->isVisible(), c.choices);
        EXPECT_EQ(child<design::BrimButton>(window, "laterButton")->isVisible(), c.choices);
        EXPECT_EQ(child<design::BrimButton>(window, "closeButton")->isVisible(), c.close);
        if (c.close) {
            EXPECT_EQ(child<design::BrimButton>(window, "closeButton")->text(), c.closeText);
        }
    }
}

TEST_F(UpdateAlertWindowTest, EachButtonAndClosingTheOfferGiveTheirChoice) {
    window.showFound(release(), "1.3.5");
    window.show();
    QTest::mouseClick(child<design::BrimButton>(window, "installButton"), Qt::LeftButton);
    QTest::mouseClick(child<design::BrimButton>(window, "skipButton"), Qt::LeftButton);
    QTest::mouseClick(child<design::BrimButton>(window, "laterButton"), Qt::LeftButton);
    window.close();
    // Install sends 0, skip 1 and later 2. Closing during an offer counts as later, hence the
    // second 2.
    EXPECT_EQ(choices(), (std::vector<int>{0, 1, 2, 2}));
}

TEST_F(UpdateAlertWindowTest, ClosingCancelsACheckAndWaitsForAnInstall) {
    QSignalSpy cancelled(&window, &UpdateAlertWindow::cancelRequested);
    window.showChecking();
    window.show();
    window.close();
    EXPECT_EQ(cancelled.count(), 1);

    window.showInstalling(release());
    // The close above hid the window, so it has to be shown again before the refused close can be
    // observed.
    window.show();
    window.close();
    EXPECT_TRUE(window.isVisible());
    // Covers both closes: neither cancelling a check nor closing during an install may pass for a
    // choice.
    EXPECT_TRUE(choices().empty());
}

}  // namespace
}  // namespace tw::update
