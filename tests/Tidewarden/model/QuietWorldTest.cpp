#include <gtest/gtest.h>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/QuietWorld.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"

namespace tw::model {
namespace {

namespace async = platform::async;

// The world the screenshot program and the benchmarks build their models on: the model reads
// the battery it is told of, finds no helper, and a request to the helper ends as a sentence
// in the model's error instead of a success that never happened.
TEST(QuietWorld, AModelOverItShowsItsBatteryAndFindsNoHelper) {
    async::ManualExecutor executor;
    async::ManualRunner background;
    platform::defaults::InMemoryUserDefaults defaults;
    QuietWorld world;
    AppModel model(world.dependencies(executor, background, defaults));

    world.reader->snapshot.percent = 64;
    world.reader->snapshot.isPluggedIn = true;
    async::spawn(executor, model.engine().tick());
    executor.runReady();
    ASSERT_TRUE(model.engine().snapshot().get().has_value());
    EXPECT_EQ(model.engine().snapshot().get()->percent, 64);

    async::spawn(executor, model.refresh());
    executor.runReady();
    EXPECT_EQ(model.helperStatus.get(), HelperStatus::notInstalled());

    async::spawn(executor, model.helperSetup().install());
    for (int i = 0; i < 10; ++i) {
        while (background.runNext()) {
        }
        executor.runReady();
    }
    ASSERT_TRUE(model.actionError.get().has_value());
    EXPECT_NE(model.actionError.get()->find("There is no helper here."), std::string::npos)
        << *model.actionError.get();
}

}  // namespace
}  // namespace tw::model
