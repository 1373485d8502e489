#pragma once
// An application model for the screenshot scenes: built over services that do nothing (no
// helper, no desktop, no battery), never started, so it holds still while a scene sets the
// published values it wants to show.
#include <memory>
#include <string>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/QuietWorld.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"

namespace tw::screenshots {

class SceneModel {
  public:
    SceneModel();
    ~SceneModel();

    model::AppModel& model() { return *model_; }
    // Publishes `snapshot` as the engine's latest reading.
    void showSnapshot(const core::BatterySnapshot& snapshot);
    // The Mac at `root` stops: its battery can no longer be read, which a tick finds, and the
    // helper's status says it isn't running.
    void stopMac(const std::string& root);
    // Runs `task` on the model's executor as far as it goes.
    void perform(platform::async::Task<void> task);

  private:
    platform::async::ManualExecutor executor_;
    platform::async::ManualRunner runner_;
    platform::defaults::InMemoryUserDefaults defaults_;
    std::unique_ptr<model::QuietWorld> world_;
    std::unique_ptr<model::AppModel> model_;
};

}  // namespace tw::screenshots
