/*
 * Fills the dashboard's table of places with factories, each of which makes a new widget when it
 * is called; no widget is built while the table is filled. The factories keep references to the
 * model and the services, so one that runs long after this function has returned still reaches the
 * same objects. Widgets come back as raw pointers with no parent given here, which leaves their
 * ownership to the caller.
 */
#include "Tidewarden/app/DashboardPages.hpp"

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/model/system/HighPower.hpp"
#include "Tidewarden/ui/dashboard/AppIcon.hpp"
#include "Tidewarden/ui/dashboard/RecommendationBar.hpp"
#include "Tidewarden/ui/dashboard/energy/EnergyAppsCard.hpp"
#include "Tidewarden/ui/dashboard/flow/PowerFlowView.hpp"
#include "Tidewarden/ui/dashboard/pages/ChargingPane.hpp"
#include "Tidewarden/ui/dashboard/pages/GeneralSettingsPage.hpp"
#include "Tidewarden/ui/dashboard/pages/HistoryPage.hpp"
#include "Tidewarden/ui/dashboard/pages/PowerPage.hpp"
#include "Tidewarden/ui/dashboard/pages/ScheduleView.hpp"
#include "Tidewarden/ui/dashboard/pages/SystemPane.hpp"
#include "Tidewarden/ui/popover/PowerModeSection.hpp"
#include "Tidewarden/ui/popover/SleepControlSection.hpp"

namespace tw::app {

// The services struct is a local copy that ends with this call, so no factory may capture it by
// reference. An init-capture such as &navigation = services.navigation binds to the object the
// member refers to, not to the member, and stays valid afterwards; pointers, the version and the
// functions are captured by value for the same reason.
dashboard::DashboardHosts dashboardHosts(model::AppModel& model, DashboardServices services) {
    dashboard::DashboardHosts hosts;
    using model::DashboardSection;
    hosts.pages[DashboardSection::history] = [&model] { return new dashboard::HistoryPage(model); };
    // Both sections are made anew on each call, because a widget can sit under only one parent and
    // the popover builds its own pair.
    hosts.pages[DashboardSection::power] = [&model] {
        // The page hosts the menu-bar panel's energy-mode and keep-awake sections, untitled.
        return new dashboard::PowerPage(
            model, {.powerModeSection = new popover::PowerModeSection(model, false),
                    .sleepControlSection = new popover::SleepControlSection(model, false),
                    .offersHighPower = model::supportsHighPowerMode(model.hardwareModel())});
    };
    hosts.pages[DashboardSection::schedule] = [&model, &navigation = services.navigation] {
        auto* page = new dashboard::ScheduleView(model);
        page->followOnScreen(navigation.dashboardOnScreen);
        return page;
    };
    // The updater and the opener may be null, as they are by default in the services, and are
    // handed to the page unchanged.
    hosts.pages[DashboardSection::general] = [&model, updater = services.updater,
                                              version = services.version,
                                              opener = services.settingsOpener] {
        return new dashboard::GeneralSettingsPage(model, {updater, version, opener});
    };
    hosts.pages[DashboardSection::charging] = [&model, &navigation = services.navigation,
                                               clock = services.focusClock] {
        return new dashboard::ChargingPane(model, navigation, clock);
    };
    hosts.pages[DashboardSection::system] = [&model, revealer = services.revealer,
                                             guide = services.showGuide] {
        return new dashboard::SystemPane(model, {revealer, guide});
    };
    // The popover makes the same bar with true as its last argument; the dashboard's variant takes
    // false.
    hosts.recommendationBar = [&model, &navigation = services.navigation,
                               &router = services.router]() -> QWidget* {
        return new dashboard::RecommendationBar({model, navigation, router}, false);
    };
    hosts.noticeStack = services.noticeStack;
    // Each card gets its own icon factory, asked for 20 here where the popover's energy section
    // asks for 18.
    hosts.energyAppsCard = [&model, &terminator = services.terminator,
                            &applications = services.applications]() -> QWidget* {
        return new dashboard::EnergyAppsCard(model, model.liveMonitor(), terminator,
                                             dashboard::appIconFactory(applications, 20));
    };
    hosts.flow.make = [&model, &motion = services.reduceMotion]() -> QWidget* {
        return new dashboard::LivePowerFlow(model, false, motion);
    };
    hosts.flow.setActive = [](QWidget* picture, bool active) {
        // The cast gives null for a null picture or a widget of another class, and the call then
        // does nothing.
        if (auto* flow = qobject_cast<dashboard::LivePowerFlow*>(picture)) flow->setActive(active);
    };
    return hosts;
}

}  // namespace tw::app
