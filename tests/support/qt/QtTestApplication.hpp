#pragma once

// What every Qt test program needs once: Qt allows one application object per process, and the
// test files of one program must not each make their own (running the whole program, rather than
// one test at a time as ctest does, would make a second one).

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>

namespace tw::testing {

// The process's application, made offscreen on first use (or the one already there).
inline QCoreApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "tw_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        if (QCoreApplication::instance()) return QCoreApplication::instance();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return static_cast<QCoreApplication*>(new QApplication(argc, argv));
    }();
    return *app;
}

// Runs a nested event loop until `done` holds, or gives up after a generous real-time bound.
template <class Pred>
bool runUntil(Pred done, int timeoutMs = 10000) {
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(timeoutMs);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    if (!done()) loop.exec();
    return done();
}

// Processes pending events until `done` holds, or gives up after `timeoutMs`.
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

}  // namespace tw::testing
