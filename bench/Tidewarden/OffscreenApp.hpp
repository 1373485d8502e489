#pragma once

// The one application object of the views' benchmark program, offscreen, with the interface's
// fonts and without animations, so a measure is the work of one frame. Every benchmark of the
// program that needs Qt asks for it here: a process may hold only one.

#include <QApplication>
#include <cstdlib>

#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::bench {

inline void ensureOffscreenApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "tw_bench_Tidewarden";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        design::registerFonts();
        design::Motion::setEnabled(false);
        return a;
    }();
    (void)app;
}

}  // namespace tw::bench
