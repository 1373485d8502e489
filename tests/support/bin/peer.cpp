// A small program the tests run as a separate process. Its first argument names the role it
// plays; it reports what happens on standard output, one line per event, so a test can follow.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/SignalSource.hpp"

namespace dispatch = tw::platform::dispatch;

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;
}

// Ignores SIGTERM and handles it on the main queue instead, like a daemon that must restore
// things before it ends.
int sigtermHandler() {
    std::signal(SIGTERM, SIG_IGN);
    static dispatch::SignalSource source(SIGTERM, dispatch::Queue::main());
    source.setEventHandler([] {
        say("handled SIGTERM");
        std::exit(0);
    });
    source.resume();
    say("ready");
    dispatch::dispatchMain();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << "usage: tw_test_peer ROLE [ARGS...]\n";
        return 64;
    }
    if (args[0] == "sigterm-handler") return sigtermHandler();
    std::cerr << "tw_test_peer: unknown role " << args[0] << "\n";
    return 64;
}
