#pragma once

// The dashboard pages over a model built from fakes, on a hand-driven main actor, with the
// history in a temporary database file and the Qt application offscreen.

#include <QCoreApplication>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/ui/design/DesignApp.hpp"

namespace tw::dashboard::testing {

class PagesTest : public model::AppModelTest {
  protected:
    PagesTest() { design::testing::designApp(); }

    // Runs the model's ready work, then the Qt turn that carries its change notices to views.
    void settle() {
        pump();
        QCoreApplication::processEvents();
        pump();
        QCoreApplication::processEvents();
    }

    // A reading `secondsAgo` before the model's now.
    core::BatterySample sample(double secondsAgo, std::int64_t percent, bool plugged = false) {
        core::BatterySample s;
        s.timestamp = addSeconds(executor.now(), -secondsAgo);
        s.percent = percent;
        s.rawPercent = static_cast<double>(percent);
        s.temperatureC = 30;
        s.systemPowerW = 8;
        s.isPluggedIn = plugged;
        s.maxCapacity = 4500;
        s.designCapacity = 5000;
        return s;
    }
};

}  // namespace tw::dashboard::testing
