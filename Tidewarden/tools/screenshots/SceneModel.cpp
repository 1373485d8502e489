/*
 * Drives an application model by hand: each operation changes what the quiet world reports or
 * takes a task, then runs the model's executor until nothing is ready. A view built afterwards
 * finds the result already published.
 */
#include "Tidewarden/tools/screenshots/SceneModel.hpp"

namespace tw::screenshots {

SceneModel::SceneModel() : world_(std::make_unique<model::QuietWorld>()) {
    model_ = std::make_unique<model::AppModel>(world_->dependencies(executor_, runner_, defaults_));
}

SceneModel::~SceneModel() {
    // Lets go of the model while the services it was built over still exist.
    model_.reset();
}

void SceneModel::showSnapshot(const core::BatterySnapshot& snapshot) {
    world_->reader->snapshot = snapshot;
    // The tick does the reading, so the reader's snapshot must be replaced first.
    platform::async::spawn(executor_, model_->engine().tick());
    executor_.runReady();
}

void SceneModel::stopMac(const std::string& root) {
    world_->reader->unreadable = "The simulated Mac at " + root + " isn't running.";
    platform::async::spawn(executor_, model_->engine().tick());
    // The failed read has the helper looked at, which finds none here: the status is set after.
    executor_.runReady();
    model_->helperStatus.set(model::HelperStatus::macNotRunning(root));
}

void SceneModel::perform(platform::async::Task<void> task) {
    platform::async::spawn(executor_, std::move(task));
    executor_.runReady();
}

}  // namespace tw::screenshots
