// Figures caught mid-roll, as a live page at a high speed shows them most of the time: the
// overview's live strip and the energy card's values halfway between two readings. A roll stays
// inside the figure's line; nothing of it reaches the labels above or below.

#include <QCoreApplication>
#include <QVBoxLayout>

#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/dashboard/LiveStrip.hpp"
#include "Tidewarden/ui/dashboard/energy/EnergyAppsCard.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/testing/FakeAppTerminator.hpp"
#include "platform/testing/FakeRunningApplications.hpp"

namespace tw::screenshots {
namespace {

core::BatterySnapshot reading(const SceneContext& context, double systemW, double adapterW,
                              double temperatureC) {
    core::BatterySnapshot s;
    s.timestamp = dateFromUnixSeconds(static_cast<double>(context.now.toSecsSinceEpoch()));
    s.percent = 64;
    s.rawPercent = 64.4;
    s.isPluggedIn = true;
    s.isCharging = true;
    s.temperatureC = temperatureC;
    s.voltageV = 12.62;
    s.amperageA = (adapterW - systemW) / 12.62;
    s.designCapacity = 4563;
    s.maxCapacity = 4187;
    s.currentCapacity = 2680;
    s.timeToFullMinutes = 48;
    core::AdapterInfo adapter;
    adapter.watts = 96;
    s.adapter = adapter;
    s.systemPowerW = systemW;
    s.adapterPowerW = adapterW;
    return s;
}

// Shows `before`, then `after` rolling in, and holds every roll of `rolls` halfway. The roll is
// held by hand so the picture is the same at every render.
template <class Apply>
void halfway(QWidget* shown, Apply apply, const std::vector<design::RollingText*>& rolls) {
    shown->setAttribute(Qt::WA_DontShowOnScreen);
    shown->show();
    QCoreApplication::processEvents();
    design::Motion::setEnabled(true);
    apply();
    for (auto* roll : rolls) roll->setProgress(0.5);
    design::Motion::setEnabled(false);
}

class StripFrame final : public QWidget {
  public:
    // Figures of the same widths roll (`widths` false), or the charger's and the battery's
    // shrink and the Mac's grows, each unit standing clear of both texts.
    explicit StripFrame(const SceneContext& context, bool widths = false) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        strip_ = new dashboard::LiveStrip(defaults_, {}, this);
        layout->addWidget(strip_);
        setFixedWidth(720);
        dashboard::OverviewInput input;
        input.snapshot = reading(context, 11.6, 33.0, 31.4);
        strip_->setInput(input);
        if (widths) {
            input.snapshot = reading(context, 9.6, 30.0, 31.4);
            strip_->setInput(input);
        }
        halfway(this,
                [&] {
                    input.snapshot = widths ? reading(context, 10.2, 8.7, 31.6)
                                            : reading(context, 12.9, 32.7, 31.6);
                    strip_->setInput(input);
                },
                {&strip_->tile(0)->rollingValue(), &strip_->tile(1)->rollingValue(),
                 &strip_->tile(2)->rollingValue(), &strip_->tile(3)->rollingValue()});
    }

  private:
    platform::defaults::InMemoryUserDefaults defaults_;
    dashboard::LiveStrip* strip_;
};

core::AppEnergyUsage share(const char* id, const char* name, double cpu) {
    core::AppEnergyUsage usage;
    usage.id = id;
    usage.pid = 6000 + static_cast<int>(std::hash<std::string>{}(id) % 1000);
    usage.name = name;
    usage.bundleID = id;
    usage.cpuPercent = cpu;
    usage.isApp = true;
    return usage;
}

// Processor shares, as a system that reports no energy per process leaves them: the values roll
// from one second's shares to the next.
class EnergyFrame final : public QWidget {
  public:
    EnergyFrame() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        rows_ = {share("org.example.build", "Compiler", 98), share("org.example.mail", "Mail", 14),
                 share("org.example.music", "Music", 6)};
        card_ = new dashboard::EnergyAppsCard(dashboard::EnergyCardSource{[] { return true; },
                                                                          [this] { return rows_; },
                                                                          [] { return false; },
                                                                          [](bool) {},
                                                                          {&changes_}},
                                              terminator_, &dashboard::gearIcon, this);
        layout->addWidget(card_);
        setFixedSize(354, 220);
        halfway(
            this,
            [&] {
                rows_[0].cpuPercent = 100;
                rows_[1].cpuPercent = 11;
                rows_[2].cpuPercent = 7;
                card_->refresh();
            },
            {&value("org.example.build"), &value("org.example.mail"), &value("org.example.music")});
    }

  private:
    design::RollingText& value(const std::string& id) {
        return card_->row(id)->findChild<design::TabularLabel*>("valueLabel")->rollingText();
    }

    std::vector<core::AppEnergyUsage> rows_;
    platform::observe::Signal<> changes_;
    platform::apps::FakeRunningApplications apps_;
    platform::apps::FakeAppTerminator terminator_{apps_};
    dashboard::EnergyAppsCard* card_;
};

}  // namespace

std::span<const Scene> rollScenes() {
    static const Scene list[] = {
        {"live-strip-rolling",
         [](const SceneContext& context) -> std::unique_ptr<QWidget> {
             return std::make_unique<StripFrame>(context);
         }},
        {"live-strip-rolling-widths",
         [](const SceneContext& context) -> std::unique_ptr<QWidget> {
             return std::make_unique<StripFrame>(context, true);
         }},
        {"energy-card-rolling-shares",
         [](const SceneContext&) -> std::unique_ptr<QWidget> {
             return std::make_unique<EnergyFrame>();
         }},
    };
    return list;
}

}  // namespace tw::screenshots
