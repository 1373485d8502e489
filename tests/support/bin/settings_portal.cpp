// The desktop's settings portal as a test plays it, on the session bus in
// DBUS_SESSION_BUS_ADDRESS:
//
//   tw_test_settings_portal [--answer-after MS] SCHEME [NEXT...]
//
// answers "org.freedesktop.appearance" "color-scheme" with SCHEME (0 no preference, 1 dark,
// 2 light), each read MS milliseconds late when asked to, and prints "ready" once it owns the
// portal's name. Each SIGUSR1 moves on to the next scheme of the list, announces it with
// SettingChanged and prints "set N".
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "support/FakeSettingsPortal.hpp"

namespace {
volatile std::sig_atomic_t moves = 0;
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int delay = 0;
    std::vector<uint> schemes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--answer-after") == 0 && i + 1 < argc) {
            delay = std::atoi(argv[++i]);
        } else {
            schemes.push_back(static_cast<uint>(std::atoi(argv[i])));
        }
    }
    if (schemes.empty()) {
        std::cerr << "usage: tw_test_settings_portal [--answer-after MS] SCHEME [NEXT...]\n";
        return 64;
    }
    std::signal(SIGUSR1, [](int) { moves = moves + 1; });
    tw::testing::FakeSettingsPortal portal(QDBusConnection::sessionBus(), schemes.front());
    portal.setAnswerDelay(delay);
    if (!portal.publish()) {
        std::cerr << "tw_test_settings_portal: the session bus refused the portal's name\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::size_t at = 0;
    int done = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (; done < moves; ++done) {
            if (at + 1 >= schemes.size()) continue;
            portal.setScheme(schemes[++at]);
            std::cout << "set " << schemes[at] << std::endl;
        }
    });
    poll.start(20);
    return app.exec();
}
