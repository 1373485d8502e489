#pragma once

// The dashboard window and its overview over the live model: each view follows the model's,
// the engine's, the live monitor's and the navigation's change notices and calls the model's
// actions. The places for views that other parts of the application build are handed in.

#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "Tidewarden/ui/dashboard/DashboardView.hpp"
#include "Tidewarden/ui/dashboard/OverviewView.hpp"

namespace tw::model {
class AppModel;
class HistoryLoader;
class NavigationState;
}  // namespace tw::model

namespace tw::dashboard {

// Every place the dashboard leaves for another part's view; each may stay empty.
struct DashboardHosts {
    // The pages of history, charging, power, schedule, general and system.
    std::map<DashboardSection, PageFactory> pages;
    std::function<QWidget*()> noticeStack;
    std::function<QWidget*()> recommendationBar;
    std::function<QWidget*()> energyAppsCard;
    FlowPanelPlace flow;
};

// The live charts' values from the model, its live monitor and the page's history loader.
LiveChartsInput liveChartsInput(model::AppModel& model, const model::HistoryLoader& loader);

// An overview page over the model. While it is on screen it keeps the last day's samples fresh
// (a poll every 30 s), and stops when it leaves the screen or is closed.
OverviewView* makeOverviewView(model::AppModel& model, model::NavigationState& navigation,
                               const DashboardHosts& hosts, QWidget* parent = nullptr);

// The dashboard window's content over the model; the router calls this each time it builds the
// window.
std::unique_ptr<DashboardView> makeDashboardView(model::AppModel& model,
                                                 model::NavigationState& navigation,
                                                 DashboardHosts hosts);

// The dashboard's root view in the form the window router and the program entry take
// (the window router's dashboard content, the program entry's dashboard view). The model and the
// navigation state must outlive every window built from it.
std::function<std::unique_ptr<QWidget>()> dashboardContent(model::AppModel& model,
                                                           model::NavigationState& navigation,
                                                           DashboardHosts hosts);

}  // namespace tw::dashboard
