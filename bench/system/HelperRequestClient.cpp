// The application's end of a helper request, as a program of its own: placed and signed as the
// application on a running simulated Mac (the helper admits nothing else), it sends
// `setChargingInhibited:` through the application's HelperClient from a task on the Qt event
// loop, exactly as the charge engine does, and times each request until its task resumes. Beside
// every request it times its floor: two bare round trips of frames of the same sizes over Unix
// sockets to two processes of its own (application to helper, helper to Mac), interleaved with the
// requests so that whatever else the machine does weighs on both alike.
//
//   tw_system_helper_client REQUESTS [inhibit|heartbeat]
//   tw_system_helper_client knock
//
// `inhibit` (the default) alternately pauses and allows charging, so every request changes the
// Mac's state; its floor is two bare round trips. `heartbeat` touches no hardware; its floor is
// the one bare round trip to the helper. It prints one line per figure, "request <us>" and "bare
// <us>", for the driver (tw_system_bench) to read.
//
// `knock` asks the helper for its version once, as the application's first request does, and
// prints "answered" or "failed <sentence>": signed as something the helper refuses, it is one
// knock of a refused application.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "../BareFrames.hpp"
#include "Tidewarden/model/helper/HelperClient.hpp"
#include "platform/async/Task.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/MacClock.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/process/MemoryProtection.hpp"
#include "platform/qt/QtExecutor.hpp"
#include "platform/time/Date.hpp"
#include "smc/SMCRecord.hpp"

namespace {

using namespace tw;
using Clock = std::chrono::steady_clock;

// Frame sizes as the service link and the Mac's SMC requests carry them.
const std::string kCallFrame(58, 'c');
constexpr std::size_t kReplyBytes = 26;
constexpr std::size_t kSMCFrameBytes =
    platform::mac::protocol::kSMCFrameHeaderBytes + smc::kSMCRecordSize;

// A bare echo in a process of its own: each frame is answered with a frame of a fixed size.
class EchoProcess {
  public:
    explicit EchoProcess(std::size_t replyBytes) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(fds[0]);
            const std::string reply(replyBytes, 'r');
            std::string frame;
            while (bench::readBareFrame(fds[1], frame)) bench::writeBareFrame(fds[1], reply);
            ::_exit(0);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~EchoProcess() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        ::waitpid(pid_, nullptr, 0);
    }
    EchoProcess(const EchoProcess&) = delete;
    EchoProcess& operator=(const EchoProcess&) = delete;

    double roundTrip(const std::string& request) {
        const auto start = Clock::now();
        bench::writeBareFrame(fd_, request);
        if (!bench::readBareFrame(fd_, answer_)) std::abort();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string answer_;
};

struct Figures {
    std::vector<double> request;
    std::vector<double> bare;
    std::string failure;
};

platform::async::Task<void> measure(model::HelperClient& client, bool heartbeat, int requests,
                                    Figures& figures, EchoProcess& helperHop, EchoProcess& macHop) {
    const std::string smcFrame(kSMCFrameBytes, 's');
    bool inhibit = false;
    auto send = [&]() -> platform::async::Task<void> {
        if (heartbeat) {
            co_await client.heartbeat();
        } else {
            inhibit = !inhibit;
            co_await client.setChargingInhibited(inhibit);
        }
    };
    try {
        // The connection made, both peers checked, the helper's key information cached.
        for (int i = 0; i < 200; ++i) co_await send();
        for (int i = 0; i < requests; ++i) {
            const auto start = Clock::now();
            co_await send();
            figures.request.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            double floor = helperHop.roundTrip(kCallFrame);
            if (!heartbeat) floor += macHop.roundTrip(smcFrame);
            figures.bare.push_back(floor);
        }
        if (!heartbeat) co_await client.setChargingInhibited(false);
    } catch (const std::exception& error) {
        figures.failure = error.what();
    }
    QCoreApplication::exit(0);
}

platform::async::Task<void> knock(model::HelperClient& client, std::string& outcome) {
    try {
        co_await client.version();
        outcome = "answered";
    } catch (const std::exception& error) {
        outcome = std::string("failed ") + error.what();
    }
    QCoreApplication::exit(0);
}

int knockOnce(int argc, char** argv) {
    platform::process::protectProcessMemory();
    platform::log::setConsoleEnabled(false);
    QCoreApplication app(argc, argv);
    platform::mac::useMacClock();
    platform::qt::QtExecutor mainActor;
    model::HelperClient client;
    std::string outcome;
    QTimer::singleShot(0, &app, [&] { platform::async::spawn(mainActor, knock(client, outcome)); });
    QCoreApplication::exec();
    client.invalidate();
    std::printf("%s\n", outcome.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Started set-group-id (sealed), the extra group goes before anything else runs: the group
    // is only for the kernel's secure execution, which has been had by now.
    if (::getegid() != ::getgid() && ::setresgid(::getgid(), ::getgid(), ::getgid()) != 0)
        return 70;
    if (argc == 2 && std::string(argv[1]) == "knock") return knockOnce(argc, argv);
    const int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
    const std::string kind = argc > 2 ? argv[2] : "inhibit";
    if (requests <= 0 || (kind != "inhibit" && kind != "heartbeat")) {
        std::fprintf(stderr, "usage: tw_system_helper_client REQUESTS [inhibit|heartbeat]\n");
        return 2;
    }
    // As the application starts: memory protected before anything talks to the helper.
    platform::process::protectProcessMemory();
    platform::log::setConsoleEnabled(false);
    // The echo processes are forked before Qt starts any thread.
    EchoProcess helperHop(kReplyBytes);
    EchoProcess macHop(kSMCFrameBytes);

    QCoreApplication app(argc, argv);
    platform::mac::useMacClock();
    platform::qt::QtExecutor mainActor;
    model::HelperClient client;
    Figures figures;
    figures.request.reserve(std::size_t(requests));
    figures.bare.reserve(std::size_t(requests));
    QTimer::singleShot(0, &app, [&] {
        platform::async::spawn(
            mainActor, measure(client, kind == "heartbeat", requests, figures, helperHop, macHop));
    });
    QCoreApplication::exec();
    client.invalidate();
    if (!figures.failure.empty()) {
        std::fprintf(stderr, "The helper request failed: %s\n", figures.failure.c_str());
        return 1;
    }
    for (std::size_t i = 0; i < figures.request.size(); ++i) {
        std::printf("request %.2f\nbare %.2f\n", figures.request[i], figures.bare[i]);
    }
    return 0;
}
