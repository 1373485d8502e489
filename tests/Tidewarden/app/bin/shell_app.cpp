// tw_test_shell_app [URL...]
//
// The application's program entry around a model that prints each thing asked of it, one line
// each: "main menu", "model", "status item", "start", "updater", "onboarding view",
// "dashboard view", "url <URL>", "preparing" and "prepared" (a moment after "preparing"). With
// TW_TEST_ONBOARDED=1 the first-run guide counts as finished.

#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Tidewarden/app/ProgramEntry.hpp"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Read before the program entry keeps only the environment the application needs.
bool gOnboarded = false;

class PrintingModel final : public tw::app::LaunchedModel {
  public:
    void start() override { say("start"); }
    tw::model::AppPreferences preferences() const override {
        tw::model::AppPreferences preferences;
        preferences.onboardingCompleted = gOnboarded;
        return preferences;
    }
    void prepareForTermination(std::function<void()> done) override {
        say("preparing");
        QTimer::singleShot(200, [done] {
            say("prepared");
            done();
        });
    }
    void refreshPowerModes() override {}
};

}  // namespace

int main(int argc, char** argv) {
    const char* onboarded = std::getenv("TW_TEST_ONBOARDED");
    gOnboarded = onboarded && std::string(onboarded) == "1";
    tw::app::ProgramParts parts;
    parts.createModel = [](tw::app::ShellServices&) {
        say("model");
        return std::make_unique<PrintingModel>();
    };
    parts.installMainMenu = [] { say("main menu"); };
    parts.makeStatusItem = [](tw::app::LaunchedModel&) {
        say("status item");
        return std::make_unique<QObject>();
    };
    parts.startUpdater = [] { say("updater"); };
    parts.onboardingView = [] {
        say("onboarding view");
        return std::make_unique<QLabel>("guide");
    };
    parts.dashboardView = [] {
        say("dashboard view");
        return std::make_unique<QLabel>("dashboard");
    };
    parts.handleURL = [](const std::string& url) { say("url " + url); };
    return tw::app::runApplication(argc, argv, std::move(parts));
}
