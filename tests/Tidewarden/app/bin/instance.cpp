// tw_test_instance SOCKET [URL...]
//
// Prints "primary" once it listens, then "url <URL>" and "reopen" for what later launches hand
// it; or prints "forwarded" after handing its URLs (or a reopen) to the running one, and exits 0.
// On SIGTERM or SIGINT the primary prints "preparing", and "prepared" a moment later, then exits
// with what the event loop returned.

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Tidewarden/app/SingleInstance.hpp"
#include "Tidewarden/app/Termination.hpp"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tw_test_instance SOCKET [URL...]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::vector<std::string> urls(argv + 2, argv + argc);
    try {
        tw::app::SingleInstance instance(argv[1]);
        if (instance.start(urls) == tw::app::SingleInstance::Role::forwarded) {
            say("forwarded");
            return 0;
        }
        instance.setHandlers([](const std::string& url) { say("url " + url); },
                             [] { say("reopen"); });

        tw::app::Termination termination;
        termination.setPreparation([](std::function<void()> done) {
            say("preparing");
            QTimer::singleShot(200, [done] {
                say("prepared");
                done();
            });
        });
        termination.watchTerminationSignals();
        say("primary");
        return app.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
