#include "Tidewarden/ui/dashboard/DashboardBinding.hpp"

#include <vector>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/history/HistoryLoader.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/ui/design/FiguresPace.hpp"
#include "platform/async/Task.hpp"
#include "platform/qt/ChangeRelay.hpp"
#include "platform/qt/PacedRelay.hpp"

namespace tw::dashboard {

namespace {

// What an overview page owns besides its widgets: its own history loader, its poll and the
// relays of the notices it follows. A child of the page, so it goes with it.
//
// The page follows the model only while it is seen: shown, in a dashboard window on screen, the
// screen unlocked. Then what a person changes or the controller decides (the status, the mode,
// the settings, the adapter plugged or pulled) shows on the next turn, and the readings' figures
// and the live charts at most once per `design::kFiguresPace`, however fast the readings come.
// A page nobody sees listens to nothing, runs no timer and no poll, and catches up when it is
// seen again; only the power-flow picture learns at once that the window left the screen.
class OverviewLink final : public QObject {
  public:
    OverviewLink(model::AppModel& model, model::NavigationState& navigation, OverviewView* view)
        : QObject(view),
          model_(model),
          navigation_(navigation),
          view_(view),
          loader_(std::make_unique<model::HistoryLoader>(model.background())) {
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
    ~OverviewLink() override {
        stopListening();
        stopPoll();
    }

  private:
    bool seen() const { return shown_ && onScreen_; }

    // Starts listening and the poll, with a refresh of what changed meanwhile, when the page
    // comes into sight, and stops both when it leaves.
    void follow() {
        view_->setDashboardOnScreen(navigation_.dashboardOnScreen.get());
        if (seen() == following_) return;
        following_ = seen();
        if (following_) {
            refresh();
            listen();
            startPoll();
        } else {
            stopListening();
            stopPoll();
        }
    }

    void listen() {
        auto* status = new platform::qt::ChangeRelay(model_.objectWillChange, this);
        connect(status, &platform::qt::ChangeRelay::changed, this, [this] { followStatus(); });
        // The model's and the live monitor's notices share one pace.
        for (const platform::observe::Signal<>* notice :
             {&model_.objectWillChange, &model_.liveMonitor().objectWillChange}) {
            forwards_.push_back(notice->subscribe([this] { readings_.emit(); }));
        }
        auto* figures = new platform::qt::PacedRelay(readings_, design::kFiguresPace, this);
        connect(figures, &platform::qt::PacedRelay::changed, this, [this] { refresh(); });
        auto* samples = new platform::qt::ChangeRelay(loader_->objectWillChange, this);
        connect(samples, &platform::qt::ChangeRelay::changed, this, [this] { refreshCharts(); });
        relays_ = {status, figures, samples};
    }
    void stopListening() {
        forwards_.clear();
        for (QObject* relay : relays_) delete relay;
        relays_.clear();
    }

    // Draws at once what the user or the controller changed; the figures keep their pace.
    void followStatus() {
        OverviewInput input = overviewInput(model_);
        if (sameStatus(input, shownInput_)) return;
        apply(withFiguresOf(std::move(input), shownInput_));
    }

    void refresh() {
        apply(overviewInput(model_));
        refreshCharts();
    }
    void apply(OverviewInput input) {
        view_->setInput(input);
        shownInput_ = std::move(input);
    }
    void refreshCharts() { view_->setLiveCharts(liveChartsInput(model_, *loader_)); }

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
    platform::observe::Signal<> readings_;
    std::vector<platform::observe::Subscription> forwards_;
    std::vector<QObject*> relays_;
    OverviewInput shownInput_;
    bool shown_ = false;
    bool onScreen_ = false;
    bool following_ = false;
};

}  // namespace

LiveChartsInput liveChartsInput(model::AppModel& model, const model::HistoryLoader& loader) {
    model::LiveMonitor& live = model.liveMonitor();
    core::ChargeEngine& engine = model.engine();
    LiveChartsInput input;
    input.samples = loader.samples.get();
    input.historyGapSeconds = loader.samplesGapSeconds.get();
    input.system = live.system.get();
    if (auto latest = live.latestSystemSample()) input.latestReading = latest->timestamp;
    input.energyTrend = live.energyTrend.get();
    input.energyReady = live.energyReady.get();
    input.visibleEnergy = live.visibleEnergy();
    input.energyColorSlots = live.energyColorSlots();
    input.snapshot = model.shownSnapshot();
    if (const auto& decision = model.shownDecision()) input.status = decision->status;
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
        const auto& decision = m->shownDecision();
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
