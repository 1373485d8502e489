#pragma once

// The one Qt application of the design tests: offscreen, with the application's fonts
// registered, as the application itself starts.

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>

#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design::testing {

inline QApplication& designApp() {
    static int argc = 1;
    static char name[] = "tw_tests_design";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* a = new QApplication(argc, argv);
        registerFonts();
        // Controls show their end states at once.
        Motion::setEnabled(false);
        return a;
    }();
    return *app;
}

// Processes events until `done` holds, or gives up after a generous real-time bound.
template <class Pred>
bool processEventsUntil(Pred done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace tw::design::testing
