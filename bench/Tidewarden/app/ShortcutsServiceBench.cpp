// One automation action over the session bus, end to end: a client's call of GetChargeLimit on a
// private bus, the service's check of its arguments, the action on the model's main actor and
// the answer back to the client.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>

#include "Tidewarden/app/ShortcutsService.hpp"
#include "Tidewarden/model/QuietWorld.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"

namespace {

using namespace tw;
namespace async = platform::async;

// Client and service both live on this one thread, so the timed loop has to drive both sides until
// the answer is in.
void BM_GetChargeLimitOverTheBus(benchmark::State& state) {
    platform::log::setConsoleEnabled(false);
    int argc = 1;
    char name[] = "bench";
    char* argv[] = {name, nullptr};
    // Qt keeps references to argc and argv, so they are locals that outlive the application
    // object.
    QCoreApplication app(argc, argv);

    QProcess daemon;
    // With --nofork the daemon stays the direct child that terminate() can reach, and
    // --print-address=1 writes its address to standard output, where readLine() picks it up.
    daemon.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForReadyRead(5000)) {
        state.SkipWithError("dbus-daemon did not start");
        return;
    }
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        // This scope ends the service, the model and the local connection handles before the named
        // connections are closed below.
        async::ManualExecutor executor;
        async::ManualRunner background;
        platform::defaults::InMemoryUserDefaults defaults;
        model::QuietWorld world;
        auto deps = world.dependencies(executor, background, defaults);
        model::AppModel model(std::move(deps));

        // Two separately named connections, so that the call travels through the daemon as it
        // would between two programs.
        auto appBus = QDBusConnection::connectToBus(address, "bench-app");
        auto client = QDBusConnection::connectToBus(address, "bench-client");
        app::ShortcutsService service([&model] { return &model; });
        if (auto problem = service.registerOn(appBus)) {
            state.SkipWithError(problem->c_str());
            return;
        }
        for (auto _ : state) {
            auto call = QDBusMessage::createMethodCall(
                app::kShortcutsBusName, app::kShortcutsObjectPath, app::kShortcutsInterface,
                QStringLiteral("GetChargeLimit"));
            call << QVariantMap();
            // The call must not block: the service answers from this same thread, which would then
            // be stuck waiting for itself.
            QDBusPendingCall pending = client.asyncCall(call);
            while (!pending.isFinished()) {
                // Qt's events carry the messages in and out, while runReady() runs what was posted
                // to the main actor; the answer needs both.
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                executor.runReady();
            }
            // A reply without arguments yields an invalid variant, which converts to 0, so it
            // fails this check as well.
            if (pending.reply().arguments().value(0).toLongLong() != 80) {
                state.SkipWithError("GetChargeLimit did not answer 80");
                break;
            }
        }
    }
    QDBusConnection::disconnectFromBus("bench-app");
    QDBusConnection::disconnectFromBus("bench-client");
    daemon.terminate();
    daemon.waitForFinished(2000);
}
BENCHMARK(BM_GetChargeLimitOverTheBus)->Unit(benchmark::kMillisecond);

}  // namespace
