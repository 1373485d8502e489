/*
 * Carries signals from the handler to the event loop through a pipe. The constructor claims a slot
 * in ownerPipe for each signal and installs onSignal, which writes the number as one byte; the
 * socket notifier then wakes drain, which emits received. The destructor and a failed constructor
 * both undo this through restore.
 */
#include "platform/qt/UnixSignalNotifier.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/Error.hpp"

namespace tw::platform::qt {

namespace {

// The write end of the pipe that owns each signal plus one (zero: none), read by the handler.
std::atomic<int> ownerPipe[NSIG];

void onSignal(int signalNumber) {
    // write may change errno, and the interrupted code may be about to read its own.
    int saved = errno;
    // Descriptor 0 is valid, hence the offset: write end 7 is stored as 8, and an empty slot gives
    // -1.
    int fd = signalNumber > 0 && signalNumber < NSIG ? ownerPipe[signalNumber].load() - 1 : -1;
    if (fd >= 0) {
        auto byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds an arrival the loop has not read: dropping this one is fine.
        [[maybe_unused]] auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

std::string sentence(const std::string& what) {
    return what + ": " + std::strerror(errno) + ".";
}

}  // namespace

struct UnixSignalNotifier::Caught {
    int signalNumber;
    struct sigaction previous;
};

UnixSignalNotifier::UnixSignalNotifier(std::vector<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    int fds[2];
    // Non-blocking, so a full pipe cannot stall the handler, nor an empty one drain.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw Error(sentence("Could not make the pipe that carries Unix signals"));
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    try {
        for (int signalNumber : signalNumbers) {
            if (signalNumber <= 0 || signalNumber >= NSIG) {
                throw Error("There is no signal numbered " + std::to_string(signalNumber) + ".");
            }
            int expected = 0;
            // Claimed before the handler goes in, so the first signal finds the pipe. A number
            // listed twice fails here as well.
            if (!ownerPipe[signalNumber].compare_exchange_strong(expected, writeFd_ + 1)) {
                throw Error("Signal " + std::to_string(signalNumber) +
                            " is already caught by another notifier.");
            }
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            Caught caught{signalNumber, {}};
            if (::sigaction(signalNumber, &action, &caught.previous) != 0) {
                // Not in caught_ yet, so restore would leave this slot claimed.
                ownerPipe[signalNumber].store(0);
                throw Error(sentence("Could not catch signal " + std::to_string(signalNumber)));
            }
            caught_.push_back(caught);
        }
    } catch (...) {
        // A constructor that throws gets no destructor call.
        restore();
        throw;
    }
    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &UnixSignalNotifier::drain);
}

UnixSignalNotifier::~UnixSignalNotifier() {
    notifier_.reset();
    restore();
}

void UnixSignalNotifier::restore() {
    // Dispositions go back before the pipe closes, lest a later signal write to a closed or reused
    // descriptor.
    for (const auto& caught : caught_) {
        ::sigaction(caught.signalNumber, &caught.previous, nullptr);
        ownerPipe[caught.signalNumber].store(0);
    }
    caught_.clear();
    if (writeFd_ >= 0) ::close(writeFd_);
    if (readFd_ >= 0) ::close(readFd_);
    writeFd_ = readFd_ = -1;
}

void UnixSignalNotifier::drain() {
    // Everything is read before the first emit, since a receiver that destroys the notifier also
    // closes readFd_.
    std::vector<int> arrivals;
    unsigned char bytes[64];
    for (;;) {
        auto n = ::read(readFd_, bytes, sizeof bytes);
        if (n <= 0) break;
        arrivals.insert(arrivals.end(), bytes, bytes + n);
    }
    // A receiver may destroy the notifier.
    QPointer<UnixSignalNotifier> self(this);
    for (int signalNumber : arrivals) {
        if (!self) return;
        Q_EMIT received(signalNumber);
    }
}

}  // namespace tw::platform::qt
