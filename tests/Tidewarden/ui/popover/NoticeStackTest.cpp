/*
 * Checks which notices the popover shows, in what order, and what their buttons do. The rule
 * function notices turns a plain NoticeInputs into an ordered list and is tested from a table
 * without widgets, and quitConflictingApps is tested against fake applications. The NoticeStack
 * tests then run the way from the model to an alert and back: a model or updater change is
 * delivered, an alert appears, a click acts on the model, helper, terminator or updater, and a
 * later delivery removes or updates the alert.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <QVBoxLayout>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/model/system/ConflictDetection.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/popover/NoticeStack.hpp"
#include "platform/apps/AppTerminator.hpp"
#include "platform/apps/RunningApplications.hpp"
#include "platform/testing/FakeAppTerminator.hpp"
#include "platform/testing/FakeRunningApplications.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::popover {
namespace {

using model::HelperStatus;
using K = NoticeKind;

// Keeps the order of the list, so comparing the result checks the order of the notices as well as
// which ones are there.
std::vector<K> kinds(const std::vector<Notice>& list) {
    std::vector<K> out;
    for (const auto& n : list) out.push_back(n.kind);
    return out;
}

// The baseline that yields no notice: the helper runs and charging can be controlled. A default
// NoticeInputs is not used alone, so that a notice in a test comes from what that test sets.
NoticeInputs quiet() {
    NoticeInputs in;
    in.helperStatus = HelperStatus::running("1.0");
    in.controlAvailable = true;
    return in;
}

// One row of the table. set changes the quiet inputs, and kinds and titles list what must come
// out, in the same order.
struct SlotCase {
    const char* name;
    std::function<void(NoticeInputs&)> set;
    std::vector<K> kinds;
    std::vector<std::string> titles;
};

TEST(NoticeRules, SlotsAndTheirRules) {
    const std::vector<SlotCase> cases = {
        {"nothing applies", [](NoticeInputs&) {}, {}, {}},
        {"action error, verbatim",
         [](NoticeInputs& in) { in.actionError = "Discharge needs the power adapter connected."; },
         {K::actionError},
         {"Couldn’t do that"}},
        {"one limiter",
         [](NoticeInputs& in) {
             // A limiter in the way also takes control from the app, so the two inputs are set
             // together. One conflict notice must come out, with none about the helper.
             in.conflicts = {"Example Charge Limiter"};
             in.controlAvailable = false;
         },
         {K::conflict},
         {"Example Charge Limiter is controlling charging"}},
        {"two limiters in the list's order, one verb form",
         [](NoticeInputs& in) {
             // The names are joined with a comma in the order given, and the verb stays "is" for
             // two names as for one.
             in.conflicts = {"Alpha", "exlm"};
             in.controlAvailable = false;
         },
         {K::conflict},
         {"Alpha, exlm is controlling charging"}},
        {"the conflict wins over a missing helper",
         [](NoticeInputs& in) {
             in.conflicts = {"Alpha"};
             // Without the conflict this status would ask the user to install the helper, as the
             // "not installed" case shows.
             in.helperStatus = HelperStatus::notInstalled();
             in.controlAvailable = false;
         },
         {K::conflict},
         {"Alpha is controlling charging"}},
        {"not installed",
         [](NoticeInputs& in) {
             in.helperStatus = HelperStatus::notInstalled();
             in.controlAvailable = false;
         },
         {K::helper},
         {"Install the charging helper"}},
        {"outdated",
         [](NoticeInputs& in) { in.helperStatus = HelperStatus::outdated("0.9"); },
         {K::helper},
         {"Update the helper"}},
        {"not responding hides the engine's error",
         [](NoticeInputs& in) {
             in.helperStatus = HelperStatus::notResponding();
             in.controlAvailable = false;
             // The error is set, yet one notice is expected: the helper's silence already explains
             // it.
             in.lastError = "The helper did not answer in time.";
         },
         {K::helper},
         {"The helper isn't answering"}},
        {"a stopped Mac says so instead of sending the user to reinstall, hiding the engine's "
         "error",
         [](NoticeInputs& in) {
             // Control is missing here too, but the title must name the stopped Mac, not the
             // helper.
             in.helperStatus = HelperStatus::macNotRunning("/home/ada/mac");
             in.controlAvailable = false;
             in.lastError = "The simulated Mac is not running.";
         },
         {K::helper},
         {"The simulated Mac isn't running"}},
        {"checking shows nothing",
         [](NoticeInputs& in) {
             // No control and still no notice: while the status is being found out there is
             // nothing to report yet.
             in.helperStatus = HelperStatus::checking();
             in.controlAvailable = false;
         },
         {},
         {}},
        {"a helper starting after its install shows nothing",
         [](NoticeInputs& in) {
             in.helperStatus = HelperStatus::starting();
             in.controlAvailable = false;
         },
         {},
         {}},
        {"override and engine error both, override above",
         [](NoticeInputs& in) {
             // Unlike a helper that does not respond, a running helper leaves the engine's error
             // visible, so two notices come out.
             in.macOSOverrideActive = true;
             in.lastError = "SMC write failed.";
         },
         {K::macOSOverride, K::engineError},
         {"macOS is charging to 100%", "Helper problem"}},
        {"update, version verbatim",
         [](NoticeInputs& in) { in.pendingVersion = "2.0 beta <3>"; },
         {K::update},
         {"Tidewarden 2.0 beta <3> is available"}},
        {"all at once in slot order",
         [](NoticeInputs& in) {
             in.actionError = "x";
             // An outdated helper is used because it lets the engine's error through, whereas
             // notResponding would hide it. No conflict is set, since a conflict would take the
             // place of the helper notice; that leaves five notices.
             in.helperStatus = HelperStatus::outdated("0.9");
             in.macOSOverrideActive = true;
             in.lastError = "y";
             in.pendingVersion = "2.0";
         },
         {K::actionError, K::helper, K::macOSOverride, K::engineError, K::update},
         {"Couldn’t do that", "Update the helper", "macOS is charging to 100%", "Helper problem",
          "Tidewarden 2.0 is available"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh inputs for each case, so nothing set by one case reaches the next.
        NoticeInputs in = quiet();
        c.set(in);
        const auto list = notices(in);
        EXPECT_EQ(kinds(list), c.kinds);
        std::vector<std::string> titles;
        for (const auto& n : list) titles.push_back(n.title);
        // Titles are compared as whole lists, so an extra, missing or misplaced notice fails, not
        // just a wrong wording.
        EXPECT_EQ(titles, c.titles);
    }
}

TEST(NoticeRules, MessagesAndButtons) {
    NoticeInputs in = quiet();
    in.actionError = "The helper was not installed because the password prompt was cancelled.";
    in.pendingVersion = "2.0";
    in.canCheckForUpdates = false;
    const auto list = notices(in);
    // An assertion rather than an expectation, because the lines below index the first two entries
    // and must not run on a shorter list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].message, *in.actionError) << "the stored sentence, without a prefix";
    ASSERT_TRUE(list[0].button);
    EXPECT_EQ(list[0].button->label, "Dismiss");
    EXPECT_EQ(list[0].button->kind, design::BrimButtonKind::ghost);
    ASSERT_TRUE(list[1].button);
    EXPECT_EQ(list[1].button->label, "See update");
    EXPECT_FALSE(list[1].button->enabled) << "shown, but disabled while no check can start";
}

// Five running applications, of which two match. 101 and 104 carry the prefix at the start of
// their bundle identifier; 102 has another identifier, 103 has none, and 105 has the prefix after
// "x.".
TEST(QuitConflictingApps, AsksOnlyTheCompetitorsApplications) {
    platform::apps::FakeRunningApplications apps;
    // Built from the constant the model itself uses, so the test keeps matching if the prefix
    // changes.
    const std::string prefix(model::competitorBundlePrefix);
    apps.add({101, prefix + "app", "Limiter", platform::apps::ActivationPolicy::regular});
    apps.add({102, "org.example.other", "Other", platform::apps::ActivationPolicy::regular});
    apps.add({103, std::nullopt, "No bundle", platform::apps::ActivationPolicy::regular});
    // Neither a missing name nor the accessory policy spares an application: the identifier alone
    // decides.
    apps.add({104, prefix + "helper", std::nullopt, platform::apps::ActivationPolicy::accessory});
    // Not a match: the prefix must start the identifier.
    apps.add({105, "x." + prefix, "Lookalike", platform::apps::ActivationPolicy::regular});
    platform::apps::FakeAppTerminator terminator(apps);
    // The result is the number of applications asked to quit, and the terminator's record shows
    // which ones and in what order.
    EXPECT_EQ(quitConflictingApps(apps, terminator), 2);
    EXPECT_EQ(terminator.terminated, (std::vector<std::int32_t>{101, 104}));
}

// Supplies the stack with fakes for what lies outside the model: an updater made of pending,
// canCheck and checks, a list of running applications, and a terminator working on that list.
class NoticeStackTest : public model::AppModelTest {
  protected:
    NoticeStackTest() { testing::qtApplication(); }
    // The stack must go before the host. The layout made it a child of the host, so deleting the
    // host first would delete the stack too, and the unique_ptr would then delete it a second
    // time. Left to themselves the members would be destroyed in just that order, as host is
    // declared last.
    ~NoticeStackTest() override {
        stack.reset();
        host.reset();
    }

    // The updater callbacks capture the fixture and read its members when called, so a test can
    // change canCheck or pending after the stack is built.
    NoticeStack& makeStack() {
        NoticeStack::Updates updates;
        updates.pendingVersion = [this] { return pending.get(); };
        updates.canCheck = [this] { return canCheck; };
        updates.check = [this] { ++checks; };
        updates.changes = &updaterChanged;
        stack = std::make_unique<NoticeStack>(
            NoticeStack::Dependencies{*model, std::move(updates), apps, terminator});
        // Placed in a column as every host places it.
        host = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(host.get());
        // Makes the host the Qt parent of the stack while the unique_ptr still owns it, hence the
        // order in the destructor.
        column->addWidget(stack.get());
        return *stack;
    }
    void deliver() {
        pump();
        QCoreApplication::processEvents();
    }
    // Finds the button inside the alert of the given kind, or gives null when that alert is not
    // shown. Tests that click therefore make sure first that the alert exists.
    QAbstractButton* button(NoticeKind kind) {
        auto* alert = stack->alert(kind);
        return alert ? alert->findChild<QAbstractButton*>() : nullptr;
    }

    // Declared before pending, which is built with its address, so the signal exists first and is
    // destroyed after it.
    platform::observe::Signal<> updaterChanged;
    platform::observe::Published<std::optional<std::string>> pending{std::nullopt, &updaterChanged};
    bool canCheck = true;
    int checks = 0;
    // Comes before the terminator for the same reason: the terminator is constructed from this
    // list.
    platform::apps::FakeRunningApplications apps;
    platform::apps::FakeAppTerminator terminator{apps};
    std::unique_ptr<NoticeStack> stack;
    std::unique_ptr<QWidget> host;
};

TEST_F(NoticeStackTest, DismissClearsTheErrorAndTheStackTakesNoHeight) {
    make();
    // Set by hand so that no notice about the helper joins the one under test; the stack has to
    // start empty.
    model->helperStatus.set(HelperStatus::running("1.0"));
    makeStack();
    EXPECT_TRUE(stack->isHidden()) << "no notice: nothing shown";

    model->actionError.set("Discharge needs the power adapter connected.");
    deliver();
    ASSERT_NE(stack->alert(K::actionError), nullptr);
    EXPECT_FALSE(stack->isHidden());
    // Kept to compare by address later. An alert rebuilt with the same text would be a different
    // widget, for instance one that loses the focus or a press in progress.
    auto* alert = stack->alert(K::actionError);

    // An unrelated change keeps the alert as it is.
    model->hasMagSafe.set(!model->hasMagSafe.get());
    deliver();
    EXPECT_EQ(stack->alert(K::actionError), alert);

    QTest::mouseClick(button(K::actionError), Qt::LeftButton);
    // The click clears the model's error at once; the alert itself goes with the delivery that
    // follows.
    EXPECT_EQ(model->actionError.get(), std::nullopt);
    deliver();
    EXPECT_TRUE(stack->shown().empty());
    EXPECT_TRUE(stack->isHidden());
}

TEST_F(NoticeStackTest, QuitAsksTheLimiterThenLooksAgainLater) {
    // Two separate sources are needed: runningLimiters is what the refresh finds and the notice
    // comes from, while apps holds the processes that the button goes through.
    runningLimiters = {"Limiter"};
    make();
    run(model->refresh());
    apps.add({101, std::string(model::competitorBundlePrefix) + "app", "Limiter",
              platform::apps::ActivationPolicy::regular});
    makeStack();
    ASSERT_NE(stack->alert(K::conflict), nullptr);

    QTest::mouseClick(button(K::conflict), Qt::LeftButton);
    EXPECT_EQ(terminator.terminated, (std::vector<std::int32_t>{101}));
    // The limiter is gone from here on, but the notice stays until the model has looked again.
    runningLimiters.clear();
    advance(1.4);
    deliver();
    EXPECT_NE(stack->alert(K::conflict), nullptr) << "the model looks again only after 1.5 s";
    // 1.4 s and 0.2 s make 1.6 s, just past the 1.5 s wait, so the second look has now taken
    // place.
    advance(0.2);
    deliver();
    EXPECT_EQ(stack->alert(K::conflict), nullptr);
}

TEST_F(NoticeStackTest, InstallRunsTheInstaller) {
    make();
    model->helperStatus.set(HelperStatus::notInstalled());
    makeStack();
    ASSERT_NE(stack->alert(K::helper), nullptr);
    // Throws away the calls recorded while the model was set up, so the count below covers the
    // click alone.
    helper->take();
    QTest::mouseClick(button(K::helper), Qt::LeftButton);
    // The click merely starts the work; the installer is called when the model's queue runs.
    pump();
    const auto calls = helper->take();
    EXPECT_EQ(count(calls, "install"), 1);
}

TEST_F(NoticeStackTest, WithTheMacStoppedItSaysHowToStartItAndLooksAgainOnAsk) {
    // The fake helper's answer is set before the refresh, which carries it into the model.
    helper->status = HelperStatus::macNotRunning("/home/ada/my mac");
    make();
    run(model->refresh());
    makeStack();
    ASSERT_NE(stack->alert(K::helper), nullptr);
    // The path has a space in it on purpose. It stands bare in the sentence but in single quotes
    // in the command, where a shell would otherwise split it into two arguments.
    EXPECT_EQ(stack->shown()[0].message,
              "Nothing on the Mac at /home/ada/my mac runs, the helper included. Start it with "
              "“macsim ctl --root '/home/ada/my mac' start”, then check again.");
    EXPECT_EQ(button(K::helper)->text(), "Check again");

    // Started meanwhile: the button looks again at once, and installs nothing.
    helper->status = HelperStatus::running("1.0");
    helper->take();
    QTest::mouseClick(button(K::helper), Qt::LeftButton);
    pump();
    const auto calls = helper->take();
    // Exactly one status check and no install: the button of this notice must not do what the one
    // for a missing helper does.
    EXPECT_EQ(count(calls, "checkStatus"), 1);
    EXPECT_EQ(count(calls, "install"), 0);
    deliver();
    EXPECT_EQ(stack->alert(K::helper), nullptr);
}

TEST_F(NoticeStackTest, UpdateNoticeFollowsTheCheckerAndAsksForTheCheck) {
    make();
    model->helperStatus.set(HelperStatus::running("1.0"));
    makeStack();
    // Goes out through updaterChanged, the signal the stack was given; the model is not involved.
    pending.set("2.0");
    deliver();
    ASSERT_NE(stack->alert(K::update), nullptr);
    EXPECT_EQ(stack->alert(K::update)->titleText()->text(), "Tidewarden 2.0 is available");
    QTest::mouseClick(button(K::update), Qt::LeftButton);
    EXPECT_EQ(checks, 1);

    // A plain bool that announces nothing. The new version set on the next line sends the signal
    // that makes the stack ask canCheck again.
    canCheck = false;
    pending.set("2.1");
    deliver();
    EXPECT_FALSE(button(K::update)->isEnabled());
    QTest::mouseClick(button(K::update), Qt::LeftButton);
    // Still the one check from before: a disabled button ignores the click.
    EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace tw::popover
