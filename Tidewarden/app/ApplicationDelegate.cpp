/*
 * Runs the supplied launch steps one after another, passing over those left empty, and then lets
 * the preferences pick the window. The launched_ flag guards this sequence alone: URLs and reopen
 * requests don't look at it and go straight to the handler or the router.
 */
#include "Tidewarden/app/ApplicationDelegate.hpp"

#include <QSize>

#include "platform/log/Log.hpp"

namespace tw::app {

namespace {

const platform::log::Logger& logger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "launch");
    return logger;
}

// Calling an empty std::function throws, so a step nobody supplied is skipped here.
void run(const std::function<void()>& step) {
    if (step) step();
}

}  // namespace

ApplicationDelegate::ApplicationDelegate(Launch launch, QtWindowRouter& router,
                                         Termination& termination)
    : launch_(std::move(launch)), router_(router), termination_(termination) {}

void ApplicationDelegate::applicationDidFinishLaunching() {
    if (launched_) return;
    // Set before the first step, so a call made from within a step returns at once instead of
    // starting the sequence again.
    launched_ = true;

    run(launch_.registerFonts);
    run(launch_.installMainMenu);
    run(launch_.createModel);
    if (launch_.prepareForTermination) termination_.setPreparation(launch_.prepareForTermination);
    if (launch_.makeStatusItem) statusController_ = launch_.makeStatusItem();
    run(launch_.startModel);
    run(launch_.startUpdater);

    auto preferences = launch_.preferences ? launch_.preferences() : model::AppPreferences{};
    if (!preferences.onboardingCompleted) {
        // The guide comes first, whatever the user asked to see at start.
        router_.openWindow(std::string(kOnboardingWindow), "Welcome to Tidewarden", false,
                           QSize(720, 560), launch_.onboardingView);
    } else if (preferences.showOnStartup) {
        router_.presentDashboard(std::nullopt);
    }
    logger().info("Launched.");
}

void ApplicationDelegate::openURLs(const std::vector<std::string>& urls) {
    if (!launch_.handleURL) return;
    for (const auto& url : urls) launch_.handleURL(url);
}

void ApplicationDelegate::reopen() {
    // The guide counts as a showing window too, so reopening during the first run doesn't bring up
    // the dashboard beside it.
    bool anyVisible = router_.isWindowVisible(model::kDashboardWindow) ||
                      router_.isWindowVisible(kOnboardingWindow);
    if (!anyVisible) router_.presentDashboard(std::nullopt);
}

}  // namespace tw::app
