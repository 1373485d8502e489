// Locking the screen as the lid closes, through the model's readings: only while the Mac is kept
// awake, only when asked for, once per closing.

#include "Tidewarden/model/AppModelFixture.hpp"

namespace tw::model {
namespace {

class LidLockTest : public AppModelTest {
  protected:
    static core::BatterySnapshot cool(int percent = 60) {
        return testing::ScriptedBatteryReader::pluggedIn(percent, true);
    }
};

TEST_F(LidLockTest, ClosingTheLidWhileKeptAwakeLocksTheScreenOnce) {
    make();
    auto lid = [&](bool closed) {
        auto s = cool();
        s.lidClosed = closed;
        s.timestamp = executor.now();
        model->handleSnapshot(s);
    };
    auto setLockPreference = [&](bool on) {
        auto prefs = model->preferences.get();
        prefs.lockWhenLidClosedAndSleepDisabled = on;
        model->setPreferences(prefs);
    };

    // Before any decision and not kept awake: a closing never locks.
    setLockPreference(true);
    lid(true);
    lid(false);
    EXPECT_EQ(screenLock.locks, 0);

    model->keepAwake().preventSleep(std::nullopt);
    lid(true);
    lid(true);
    EXPECT_EQ(screenLock.locks, 1);
    lid(false);
    lid(true);
    EXPECT_EQ(screenLock.locks, 2);

    lid(false);
    setLockPreference(false);
    lid(true);
    EXPECT_EQ(screenLock.locks, 2);

    // With a decision that does not keep the Mac awake, and the controller off: no lock.
    lid(false);
    setLockPreference(true);
    model->sleepControl().deactivate();
    tickWith(cool());
    ASSERT_TRUE(model->engine().decision().get());
    ASSERT_FALSE(model->engine().decision().get()->keepAwake);
    lid(true);
    EXPECT_EQ(screenLock.locks, 2);
}

}  // namespace
}  // namespace tw::model
