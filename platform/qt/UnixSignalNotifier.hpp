#pragma once

// Turns Unix signals into a Qt signal on the event loop of the thread that made the notifier.
// The handler only writes the signal's number to a pipe (all a signal handler may safely do); the
// event loop reads it and tells. While the notifier lives, the signals no longer act on the
// process; when it goes away each signal gets back the disposition it had before.

#include <QObject>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace tw::platform::qt {

class UnixSignalNotifier final : public QObject {
    Q_OBJECT
  public:
    // Throws tw::Error when the pipe cannot be made or a signal cannot be caught, or when another
    // notifier already catches one of the signals.
    explicit UnixSignalNotifier(std::vector<int> signalNumbers, QObject* parent = nullptr);
    ~UnixSignalNotifier() override;
    UnixSignalNotifier(const UnixSignalNotifier&) = delete;
    UnixSignalNotifier& operator=(const UnixSignalNotifier&) = delete;

  Q_SIGNALS:
    // Once per arrival that the pipe could hold (arrivals are never lost all at once: a full
    // pipe already holds a pending one).
    void received(int signalNumber);

  private:
    void drain();
    void restore();

    struct Caught;
    std::vector<Caught> caught_;
    int readFd_ = -1;
    int writeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tw::platform::qt
