#include "Tidewarden/tools/screenshots/SceneModel.hpp"

namespace tw::screenshots {

SceneModel::SceneModel() : world_(std::make_unique<model::QuietWorld>()) {
    model_ = std::make_unique<model::AppModel>(world_->dependencies(executor_, runner_, defaults_));
}

SceneModel::~SceneModel() {
    model_.reset();
}

void SceneModel::showSnapshot(const core::BatterySnapshot& snapshot) {
    world_->reader->snapshot = snapshot;
    platform::async::spawn(executor_, model_->engine().tick());
    executor_.runReady();
}

void SceneModel::perform(platform::async::Task<void> task) {
    platform::async::spawn(executor_, std::move(task));
    executor_.runReady();
}

}  // namespace tw::screenshots
