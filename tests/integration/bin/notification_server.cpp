// A notification server on the session bus (the test's private one), as a program of its own so
// that the test itself stays free of Qt: it prints "ready" once it owns the name, then one line
// "shown <summary> | <body>" per notification it is asked to show.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>
#include <iostream>

#include "support/FakeNotificationServer.hpp"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tw::testing::FakeNotificationServer server(QDBusConnection::sessionBus(), false);
    if (!server.publish()) {
        std::cerr << "tw_test_notification_server: the session bus refused the name\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::size_t printed = 0;
    // The fake records what it shows; each new entry is printed as it arrives.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (; printed < server.shown.size(); ++printed) {
            const auto& shown = server.shown[printed];
            std::cout << "shown " << shown.summary.toStdString() << " | "
                      << shown.body.toStdString() << std::endl;
        }
    });
    poll.start(20);
    return app.exec();
}
