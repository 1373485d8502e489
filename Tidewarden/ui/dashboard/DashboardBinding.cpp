#include "Tidewarden/ui/dashboard/DashboardBinding.hpp"

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/history/HistoryLoader.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "platform/async/Task.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::dashboard {

namespace {

// What an overview page owns besides its widgets: its own history loader, its poll and the
// relays of the notices it follows. A child of the page, so it goes with it. Notices of one turn
// make one refresh, and a page nobody sees (another page shown, the window minimised or closed,
// the screen locked) is refreshed only when it comes back. The history poll runs only while the
// page is seen: shown, in a dashboard window on screen, the screen unlocked.
class OverviewLink final : public QObject {
  public:
    OverviewLink(model::AppModel& model, model::NavigationState& navigation, OverviewView* view)
        : QObject(view),
          model_(model),
          navigation_(navigation),
          view_(view),
          loader_(std::make_unique<model::HistoryLoader>(model.background())) {
        for (const platform::observe::Signal<>* notice :
             {&model.objectWillChange, &model.liveMonitor().objectWillChange,
              &loader_->objectWillChange, &navigation.objectWillChange}) {
            auto* relay = new platform::qt::ChangeRelay(*notice, this);
            connect(relay, &platform::qt::ChangeRelay::changed, this, [this] { schedule(); });
        }
        view->onShownChanged = [this](bool shown) {
            shown_ = shown;
            follow();
        };
        // The window router tells of the window and the lock; the new value is handed over
        // before it is stored, and acted on once this turn is over.
        onScreen_ = navigation.dashboardOnScreen.get();
        onScreenObserver_ = navigation.dashboardOnScreen.subscribe([this](bool onScreen) {
            if (onScreen_ == onScreen) return;
            onScreen_ = onScreen;
            QMetaObject::invokeMethod(
                this, [this] { follow(); }, Qt::QueuedConnection);
        });
        // Filled before it first shows, so it never shows empty.
        refresh();
    }
    ~OverviewLink() override { stopPoll(); }

  private:
    bool seen() const { return shown_ && onScreen_; }

    // Starts the poll, with a refresh of what changed meanwhile, when the page comes into
    // sight, and stops it when it leaves.
    void follow() {
        if (seen() == polling_) return;
        polling_ = seen();
        if (polling_) {
            if (stale_) refresh();
            startPoll();
        } else {
            stopPoll();
        }
    }

    void schedule() {
        stale_ = true;
        if (!seen()) {
            // The power-flow picture still learns at once that the window left the screen.
            view_->setDashboardOnScreen(navigation_.dashboardOnScreen.get());
            return;
        }
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                pending_ = false;
                if (seen() && stale_) refresh();
            },
            Qt::QueuedConnection);
    }

    void refresh() {
        stale_ = false;
        view_->setInput(overviewInput(model_));
        view_->setLiveCharts(liveChartsInput(model_, *loader_));
        view_->setDashboardOnScreen(navigation_.dashboardOnScreen.get());
    }

    void startPoll() {
        stopPoll();
        // The loader drops what a cancelled poll still brings back, so a late answer never
        // reaches a page that has gone.
        poll_ = platform::async::spawn(
            model_.mainActor(),
            loader_->pollSamples(model::HistoryLoader::Range::day, model_.history().get()));
    }
    void stopPoll() {
        poll_.cancel();
        poll_ = {};
    }

    model::AppModel& model_;
    model::NavigationState& navigation_;
    OverviewView* view_;
    std::unique_ptr<model::HistoryLoader> loader_;
    platform::async::TaskHandle poll_;
    platform::observe::Subscription onScreenObserver_;
    bool shown_ = false;
    bool onScreen_ = false;
    bool polling_ = false;
    bool stale_ = false;
    bool pending_ = false;
};

}  // namespace

LiveChartsInput liveChartsInput(model::AppModel& model, const model::HistoryLoader& loader) {
    model::LiveMonitor& live = model.liveMonitor();
    core::ChargeEngine& engine = model.engine();
    LiveChartsInput input;
    input.samples = loader.samples.get();
    input.system = live.system.get();
    if (auto latest = live.latestSystemSample()) input.latestReading = latest->timestamp;
    input.energyTrend = live.energyTrend.get();
    input.energyReady = live.energyReady.get();
    input.visibleEnergy = live.visibleEnergy();
    input.snapshot = engine.snapshot().get();
    if (const auto& decision = engine.decision().get()) input.status = decision->status;
    input.settings = engine.effectiveSettings();
    input.now = model.mainActor().now();
    return input;
}

OverviewView* makeOverviewView(model::AppModel& model, model::NavigationState& navigation,
                               const DashboardHosts& hosts, QWidget* parent) {
    OverviewPlaces places{hosts.noticeStack, hosts.recommendationBar, hosts.energyAppsCard,
                          hosts.flow};
    auto* view = new OverviewView(model.store().defaults(), overviewActions(model),
                                  std::move(places), parent);
    new OverviewLink(model, navigation, view);
    return view;
}

std::unique_ptr<DashboardView> makeDashboardView(model::AppModel& model,
                                                 model::NavigationState& navigation,
                                                 DashboardHosts hosts) {
    DashboardPlaces places;
    places.pages = hosts.pages;
    places.noticeStack = hosts.noticeStack;
    model::AppModel* m = &model;
    model::NavigationState* nav = &navigation;
    places.pages[DashboardSection::overview] = [m, nav, hosts] {
        return makeOverviewView(*m, *nav, hosts);
    };
    auto view = std::make_unique<DashboardView>(navigation, std::move(places));
    DashboardView* raw = view.get();
    auto update = [raw, m] {
        const auto& decision = m->engine().decision().get();
        raw->setStatus(decision ? std::optional(decision->status) : std::nullopt,
                       m->hasMagSafe.get());
    };
    auto* relay = new platform::qt::ChangeRelay(model.objectWillChange, raw);
    QObject::connect(relay, &platform::qt::ChangeRelay::changed, raw, update);
    update();
    return view;
}

std::function<std::unique_ptr<QWidget>()> dashboardContent(model::AppModel& model,
                                                           model::NavigationState& navigation,
                                                           DashboardHosts hosts) {
    model::AppModel* m = &model;
    model::NavigationState* nav = &navigation;
    return [m, nav, hosts = std::move(hosts)]() -> std::unique_ptr<QWidget> {
        return makeDashboardView(*m, *nav, hosts);
    };
}

}  // namespace tw::dashboard
