/*
 * Checks the system page in two layers. The plain tests call free functions that turn a helper
 * status, a charge backend, a MagSafe flag or an exported path into texts and looks. The fixture
 * tests build a real pane over a model with fake services, click its buttons by object name, and
 * read the result from the pane, the model and the fakes' records. Changes reach the pane through
 * the model's observable values, so a test calls settle() after a change and advance() where work
 * waits on the clock.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "PageFixture.hpp"
#include "Tidewarden/ui/dashboard/pages/SystemPane.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "support/FakeFileRevealer.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

using design::BrimButtonKind;
using design::Tone;
using model::HelperStatus;

TEST(SystemPageRules, PillAndInstallationButtonsByHelperStatus) {
    struct Case {
        HelperStatus status;
        HelperPillLook pill;
        InstallationLook buttons;
    };
    // The flag closing each pill is its dot and the flag opening each button group is whether
    // Remove shows; the card test below sees both on the real page. Starting differs from checking
    // on purpose: it has the info tone and a dot, and it already offers removal.
    const Case cases[] = {
        {HelperStatus::running("1.3.5"),
         {"Running", Tone::success, true},
         {true, "Reinstall", BrimButtonKind::secondary}},
        {HelperStatus::outdated("1.2"),
         {"Update needed (v1.2)", Tone::warning, false},
         {true, "Reinstall", BrimButtonKind::secondary}},
        {HelperStatus::checking(),
         {"Checking…", Tone::warning, false},
         {false, "Reinstall", BrimButtonKind::secondary}},
        {HelperStatus::notInstalled(),
         {"Not installed", Tone::warning, false},
         {false, "Install helper", BrimButtonKind::primary}},
        {HelperStatus::notResponding(),
         {"Installed, not responding (reinstall after updating Tidewarden)", Tone::warning, false},
         {true, "Reinstall", BrimButtonKind::secondary}},
        // Just installed, before its first answer: no warning.
        {HelperStatus::starting(),
         {"Installed, starting…", Tone::info, true},
         {true, "Reinstall", BrimButtonKind::secondary}},
    };
    // Both functions see the same status, so a row fails as a whole when pill and buttons disagree
    // about it. The status text in the message tells which row it was.
    for (const Case& c : cases) {
        EXPECT_EQ(systemHelperPill(c.status), c.pill) << c.status.text();
        EXPECT_EQ(installationButtons(c.status), c.buttons) << c.status.text();
    }
}

TEST(SystemPageRules, BackendTexts) {
    const std::pair<smc::ChargeBackend, const char*> cases[] = {
        {smc::ChargeBackend::modern, "Apple silicon, current firmware"},
        {smc::ChargeBackend::legacy, "Apple silicon, older firmware"},
        {smc::ChargeBackend::intel, "Intel"},
        {smc::ChargeBackend::macOSLimit, "Apple silicon, macOS charge limit"},
        {smc::ChargeBackend::unsupported, "Not supported on this Mac"},
    };
    // Ties the table to the list of backends: adding one to kAllChargeBackends without a row here
    // stops the test before the texts are compared.
    ASSERT_EQ(std::size(cases), smc::kAllChargeBackends.size());
    for (const auto& [backend, text] : cases) EXPECT_EQ(backendText(backend), text);
}

TEST(SystemPageRules, TheMagSafeClauseOnlyWithMagSafeAndTheReportByItsFileName) {
    EXPECT_TRUE(requestsLine(true).contains("set the MagSafe light, "));
    EXPECT_FALSE(requestsLine(false).contains("MagSafe"));
    // The whole sentence is compared for the case without MagSafe, so a leftover comma or gap
    // where the clause is dropped would show.
    EXPECT_EQ(requestsLine(false),
              "It only accepts requests from Tidewarden: pause or resume charging, disconnect the "
              "adapter for a discharge, sleep and power mode.");
    // Only the last path component may appear; the folders, and with them the user's name, stay
    // out of the text.
    EXPECT_EQ(exportedDetail("/home/ann/Downloads/Tidewarden-diagnostics-2026-12-15-1047.json"),
              "Saved to Tidewarden-diagnostics-2026-12-15-1047.json");
}

// Owns the pane under test and the two services it is given: a fake that records revealed files
// and a counter for guide requests. A test sets up the fakes first, then calls page(), then
// clicks, and settles before it reads what the model passed on.
class SystemPaneTest : public testing::PageTest {
  protected:
    SystemPane& page() {
        // The model is made and started here unless a test did so already. That is why tests set
        // helper->status before calling page(): the model then starts with that status.
        if (!model) makeAndStart();
        // The pane gets a pointer to revealer and a lambda that captures the fixture, so neither
        // may go away while the pane lives.
        page_ = std::make_unique<SystemPane>(
            *model, SystemPane::Services{&revealer, [this] { ++guidesShown; }});
        page_->show();
        settle();
        return *page_;
    }
    // Answers the open confirmation with its destructive button, or cancels it.
    void answer(SystemPane& p, bool confirm) {
        QMessageBox* box = p.confirmation();
        // A fatal assertion needs a function returning void, and it leaves only answer(), not the
        // test that called it. It also guards the box pointer used below.
        ASSERT_NE(box, nullptr);
        if (confirm) {
            box->findChild<QPushButton*>("confirmButton")->click();
        } else {
            box->button(QMessageBox::Cancel)->click();
        }
        // Whichever button was clicked, the page must hold no confirmation once pending work has
        // run, so that the next question starts fresh.
        settle();
        EXPECT_EQ(p.confirmation(), nullptr);
    }

    tw::testing::FakeFileRevealer revealer;
    // Declared after revealer, so it is destroyed before it, as members go in reverse order.
    std::unique_ptr<SystemPane> page_;
    int guidesShown = 0;
};

TEST_F(SystemPaneTest, TheHelperCardFollowsTheModel) {
    // Set before page() so that the first look comes from a model that started without a helper.
    helper->status = HelperStatus::notInstalled();
    auto& p = page();
    EXPECT_EQ(child<design::StatusPill>(p, "systemHelperPill")->text(), "Not installed");
    EXPECT_FALSE(child<design::BrimButton>(p, "systemRemoveButton")->isVisibleTo(&p));
    EXPECT_EQ(child<design::BrimButton>(p, "systemInstallButton")->text(), "Install helper");
    EXPECT_EQ(child<design::BrimButton>(p, "systemInstallButton")->style().kind,
              BrimButtonKind::primary);
    EXPECT_FALSE(child<design::SettingRow>(p, "conflictsRow")->isVisibleTo(&p));
    EXPECT_EQ(child<design::TextLine>(p, "backendLabel")->text(),
              "Apple silicon, current firmware");

    // The same pane must follow these changes without being rebuilt. One settle() after all three
    // is enough for them to reach it.
    model->helperStatus.set(HelperStatus::running("1.3.5"));
    model->conflicts.set({"<i>Limiter</i>", "Other"});
    model->hasMagSafe.set(false);
    settle();
    EXPECT_EQ(child<design::StatusPill>(p, "systemHelperPill")->text(), "Running");
    EXPECT_TRUE(child<design::StatusPill>(p, "systemHelperPill")->hasDot());
    EXPECT_TRUE(child<design::BrimButton>(p, "systemRemoveButton")->isVisibleTo(&p));
    EXPECT_EQ(child<design::BrimButton>(p, "systemInstallButton")->text(), "Reinstall");
    EXPECT_EQ(child<design::BrimButton>(p, "systemInstallButton")->style().kind,
              BrimButtonKind::secondary);
    EXPECT_TRUE(child<design::SettingRow>(p, "conflictsRow")->isVisibleTo(&p));
    // The first name carries markup to show that it is kept as plain characters, neither stripped
    // nor escaped. Several names are joined with a comma before the closing words.
    EXPECT_EQ(child<design::TextLine>(p, "conflictsLabel")->text(),
              "<i>Limiter</i>, Other is running");
    EXPECT_EQ(child<design::WrappedText>(p, "requestsText")->text(), requestsLine(false));
}

TEST_F(SystemPaneTest, PrivilegedButtonsWaitWhileAHelperChangeRuns) {
    helper->status = HelperStatus::running("1.0");
    auto& p = page();
    for (auto* b : {child<design::BrimButton>(p, "systemInstallButton"),
                    child<design::BrimButton>(p, "systemRemoveButton"),
                    child<design::BrimButton>(p, "uninstallButton")}) {
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    }
    // Holding the install keeps the change unfinished after the click, which gives the test a
    // stable moment to look at the disabled buttons.
    helper->held = {"install"};
    child<design::BrimButton>(p, "systemInstallButton")->click();
    settle();
    // Without a change under way the checks below would prove nothing, so the test stops here if
    // none is running.
    ASSERT_TRUE(model->helperSetup().changeInProgress());
    for (auto* b : {child<design::BrimButton>(p, "systemInstallButton"),
                    child<design::BrimButton>(p, "systemRemoveButton"),
                    child<design::BrimButton>(p, "uninstallButton")}) {
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    }
    // Export, the guide and the reset touch no privileged file and stay available.
    EXPECT_TRUE(child<design::BrimButton>(p, "exportDiagnosticsButton")->isEnabled());
    EXPECT_TRUE(child<design::BrimButton>(p, "resetSettingsButton")->isEnabled());
    EXPECT_TRUE(child<design::BrimButton>(p, "showGuideAgainButton")->isEnabled());

    // The hold is cleared before the release so that the install is not caught again. The clock
    // then moves 1.5 seconds, after which the change must be over and all three buttons usable.
    helper->held = {};
    helper->release();
    advance(1.5);
    settle();
    EXPECT_FALSE(model->helperSetup().changeInProgress());
    for (auto* b : {child<design::BrimButton>(p, "systemInstallButton"),
                    child<design::BrimButton>(p, "systemRemoveButton"),
                    child<design::BrimButton>(p, "uninstallButton")}) {
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    }
}

TEST_F(SystemPaneTest, ACancelledConfirmationChangesNothing) {
    helper->status = HelperStatus::running("1.0");
    auto& p = page();
    // Dark appearance and a limit of 65 differ from what a reset would leave, so a reset that ran
    // despite the cancel would be seen at the end.
    auto prefs0 = prefs();
    prefs0.appearance = model::AppearanceMode::dark;
    model->setPreferences(prefs0);
    core::ChargeSettings tuned = model->engine().settings().get();
    tuned.chargeLimit = 65;
    run(model->chargeActions().updateSettings(tw::testing::replacedBy(tuned)));
    settle();
    // Drops the calls recorded during the set-up, so the later count covers only what the three
    // dialogs caused.
    helper->take();

    // Pairs each button with the page's own flag for its question, held as a member function
    // pointer so that one loop can serve all three.
    struct Case {
        const char* name;
        design::BrimButton* button;
        bool (SystemPane::*flag)() const;
    };
    const Case cases[] = {
        {"remove", child<design::BrimButton>(p, "systemRemoveButton"),
         &SystemPane::confirmingRemoval},
        {"reset", child<design::BrimButton>(p, "resetSettingsButton"), &SystemPane::confirmReset},
        {"uninstall", child<design::BrimButton>(p, "uninstallButton"),
         &SystemPane::confirmUninstall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.button->click();
        EXPECT_TRUE((p.*c.flag)());
        answer(p, false);
        EXPECT_FALSE((p.*c.flag)());
        // Gives work started by mistake five seconds of model time to surface before the next
        // question is opened.
        advance(5);
    }
    // Calls are recorded as text with the prompt inside, so counting this exact string singles out
    // the removal among the privileged calls.
    EXPECT_EQ(count(helper->take(),
                    "runPrivileged(" + std::string(model::HelperSetup::removePrompt) + ")"),
              0);
    EXPECT_EQ(prefs().appearance, model::AppearanceMode::dark);
    EXPECT_EQ(model->engine().settings().get().chargeLimit, 65);
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::running("1.0"));
    // These two cover the uninstall: nothing was sent to the trash and the app was not asked to
    // quit.
    EXPECT_TRUE(trash.asked.empty());
    EXPECT_EQ(host.terminationRequests, 0);
}

TEST_F(SystemPaneTest, ConfirmedActionsGoThroughTheModel) {
    helper->status = HelperStatus::running("1.0");
    auto& p = page();
    auto changed = prefs();
    changed.appearance = model::AppearanceMode::dark;
    model->setPreferences(changed);
    child<design::BrimButton>(p, "resetSettingsButton")->click();
    answer(p, true);
    // The reset returns appearance to the system default, yet onboarding must still count as
    // completed.
    EXPECT_EQ(prefs().appearance, model::AppearanceMode::system);
    EXPECT_TRUE(prefs().onboardingCompleted);

    // Empties the record so that the single privileged call counted below can only come from this
    // removal.
    helper->take();
    child<design::BrimButton>(p, "systemRemoveButton")->click();
    answer(p, true);
    // The removal needs model time to finish; the pill and the hidden button are read only after
    // that.
    advance(1);
    settle();
    EXPECT_EQ(count(helper->take(),
                    "runPrivileged(" + std::string(model::HelperSetup::removePrompt) + ")"),
              1);
    EXPECT_EQ(child<design::StatusPill>(p, "systemHelperPill")->text(), "Not installed");
    EXPECT_FALSE(child<design::BrimButton>(p, "systemRemoveButton")->isVisibleTo(&p));
}

TEST_F(SystemPaneTest, TheRemovalQuestionGoesWithItsButton) {
    helper->status = HelperStatus::running("1.0");
    auto& p = page();
    child<design::BrimButton>(p, "systemRemoveButton")->click();
    ASSERT_TRUE(p.confirmingRemoval());
    // The helper vanishes while the question is open. The page must then withdraw the question
    // itself, and even five seconds later no privileged removal may have run.
    model->helperStatus.set(HelperStatus::notInstalled());
    settle();
    EXPECT_FALSE(p.confirmingRemoval());
    EXPECT_EQ(p.confirmation(), nullptr);
    advance(5);
    EXPECT_EQ(count(helper->take(),
                    "runPrivileged(" + std::string(model::HelperSetup::removePrompt) + ")"),
              0);
}

TEST_F(SystemPaneTest, ExportShowsTheFileByNameAndRevealsIt) {
    // The export writes into this folder, so it has to exist before the button is clicked.
    std::filesystem::create_directories(dir.path() / "Downloads");
    auto& p = page();
    EXPECT_FALSE(child<design::SettingRow>(p, "diagnosticsRow")->detailText()->isVisibleTo(&p));
    EXPECT_FALSE(child<design::BrimButton>(p, "showInFinderButton")->isVisibleTo(&p));

    child<design::BrimButton>(p, "exportDiagnosticsButton")->click();
    // There is no settle() after the click: the export has to be finished, with its path set, by
    // the time click() returns.
    ASSERT_TRUE(p.exported().has_value());
    EXPECT_TRUE(std::filesystem::exists(*p.exported()));
    EXPECT_TRUE(child<design::SettingRow>(p, "diagnosticsRow")->detailText()->isVisibleTo(&p));
    EXPECT_EQ(child<design::SettingRow>(p, "diagnosticsRow")->detailText()->text(),
              exportedDetail(*p.exported()));
    EXPECT_TRUE(child<design::SettingRow>(p, "diagnosticsRow")
                    ->detailText()
                    ->text()
                    .startsWith("Saved to Tidewarden-diagnostics-"));
    ASSERT_TRUE(child<design::BrimButton>(p, "showInFinderButton")->isVisibleTo(&p));
    child<design::BrimButton>(p, "showInFinderButton")->click();
    // Compares the whole list, so a second reveal or another path would fail as well.
    EXPECT_EQ(revealer.revealed, std::vector<std::filesystem::path>{*p.exported()});

    // A failed export forgets the last one.
    std::filesystem::remove_all(dir.path() / "Downloads");
    // A plain file now bears the folder's name, so nothing can be created beneath it. The
    // temporary stream is closed at the end of this statement, before the export is tried.
    std::ofstream(dir.path() / "Downloads") << "a file where the folder was";
    child<design::BrimButton>(p, "exportDiagnosticsButton")->click();
    EXPECT_FALSE(p.exported().has_value());
    EXPECT_FALSE(child<design::SettingRow>(p, "diagnosticsRow")->detailText()->isVisibleTo(&p));
    EXPECT_FALSE(child<design::BrimButton>(p, "showInFinderButton")->isVisibleTo(&p));
}

TEST_F(SystemPaneTest, ShowAgainAsksForTheGuide) {
    auto& p = page();
    child<design::BrimButton>(p, "showGuideAgainButton")->click();
    child<design::BrimButton>(p, "showGuideAgainButton")->click();
    // Two clicks make two requests: the button is not spent after its first use.
    EXPECT_EQ(guidesShown, 2);
}

}  // namespace
}  // namespace tw::dashboard
