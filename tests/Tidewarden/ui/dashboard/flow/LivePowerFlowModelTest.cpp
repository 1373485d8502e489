/*
 * Runs the live flow picture on a real model fed by a scripted battery reader. The picture stays
 * hidden and takes no height until the engine has a snapshot, then appears and shows the values of
 * that snapshot.
 */
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "../../design/DesignApp.hpp"
#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/ui/dashboard/flow/PowerFlowView.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"

namespace tw::dashboard {
namespace {

// The picture over a whole model built from fakes: nothing before the engine's first reading,
// then the engine's reading, and the hardware percentage when the settings ask for it.
class LivePowerFlowOverModel : public model::AppModelTest {
  protected:
    LivePowerFlowOverModel() { design::testing::designApp(); }
    ~LivePowerFlowOverModel() override {
        // The picture in the window was built on the model, so the window has to go first; the
        // reverse order would leave it pointing at a destroyed model.
        window.reset();
        model.reset();
    }

    platform::qt::FixedReduceMotion motion;
    std::unique_ptr<QWidget> window;
};

TEST_F(LivePowerFlowOverModel, AppearsWithTheFirstReadingAndFollowsTheEngine) {
    make();
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* live = new LivePowerFlow(*model, true, motion);
    layout->addWidget(live);
    window->show();
    ASSERT_FALSE(model->engine().snapshot().get());
    EXPECT_FALSE(live->view()->isVisible());
    EXPECT_EQ(live->sizeHint().height(), 0);

    auto snapshot = testing::ScriptedBatteryReader::onBattery(61);
    // The raw level differs from 61, so the check below shows that default settings pick the macOS
    // level. It is set before start(), which brings the first reading.
    snapshot.rawPercent = 62.5;
    reader->current = snapshot;
    model->start();
    pump();
    ASSERT_TRUE(model->engine().snapshot().get());
    ASSERT_TRUE(design::testing::processEventsUntil([&] { return live->view()->isVisible(); }));
    EXPECT_EQ(live->view()->reading().flow, core::PowerFlow(*model->engine().snapshot().get()));
    EXPECT_FALSE(live->view()->reading().pluggedIn);
    EXPECT_EQ(live->view()->reading().batteryPercent, 61);
    EXPECT_EQ(live->view()->height(), 104);
}

}  // namespace
}  // namespace tw::dashboard
