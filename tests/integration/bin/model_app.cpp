// The application model on the program's own runtime, without windows: placed as a bundle's
// executable and signed as the application, it runs the model on the Qt event loop with the Mac's
// clock, this machine's services, the helper client and installer (answering the administrator
// password from a file) and the notification centre of the session bus. It then does what a user
// would: installs the helper, sets a limit, adds a task that lowers the limit at the coming
// minute, and exports a diagnostics report once that task has run. SIGTERM prepares for quitting
// the way the application does; a second SIGTERM ends it.
//
//   tw_test_model_app --answers FILE --limit N --task-limit M
//
// It prints one line per step: "helper <status text>", "error <action error>", "limit <N>",
// "task <name> executed|skipped[ <note>]", "report <path>" (or "report none"), "quit".
#include <signal.h>

#include <QCoreApplication>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "DesktopModel.hpp"
#include "Tidewarden/model/AppModel.hpp"
#include "core/time/Calendar.hpp"
#include "platform/applescript/AdministratorScripts.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/mac/MacClock.hpp"
#include "platform/mac/MacHardware.hpp"
#include "platform/process/SealedStart.hpp"
#include "platform/qt/QtCodeSources.hpp"
#include "platform/qt/QtExecutor.hpp"
#include "platform/qt/UnixSignalNotifier.hpp"
#include "platform/testing/ScriptedPasswordPrompt.hpp"
#include "smc/SMCRecord.hpp"
#include "support/model/FakeDesktop.hpp"

namespace async = tw::platform::async;
namespace applescript = tw::platform::applescript;
using tw::model::AppModel;

namespace {

struct Options {
    std::string answers;
    int limit = 90;
    int taskLimit = 80;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--answers") {
            o.answers = value;
        } else if (name == "--limit") {
            o.limit = std::atoi(value.c_str());
        } else if (name == "--task-limit") {
            o.taskLimit = std::atoi(value.c_str());
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || o.answers.empty()) return std::nullopt;
    return o;
}

std::deque<std::optional<std::string>> readAnswers(const std::string& file) {
    std::deque<std::optional<std::string>> answers;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) answers.emplace_back(line);
    return answers;
}

// The task that lowers the limit, due at the start of the Mac's next minute but one (so that the
// schedule check, every 30 s, sees it come due rather than already past).
tw::core::ScheduledTask limitTask(tw::Date now, int limit) {
    const auto calendar = tw::core::Calendar::current();
    const auto at = calendar.components(tw::addSeconds(now, 120));
    tw::core::ScheduledTask task;
    task.id = tw::core::Uuid::random();
    task.name = "Lower the limit";
    task.action = tw::core::TaskAction::setLimit(limit);
    task.hour = at.hour;
    task.minute = at.minute;
    task.startDate = now;
    task.repeatRule = tw::core::RepeatRule::once();
    return task;
}

async::Task<void> userSession(AppModel& model, Options options, async::Executor& clock) {
    co_await model.helperSetup().install();
    std::cout << "helper " << model.helperStatus.get().text() << std::endl;
    if (auto error = model.actionError.get()) std::cout << "error " << *error << std::endl;
    co_await model.chargeActions().applyChargeLimit(options.limit);
    std::cout << "limit " << model.engine().settings().get().effectiveLimit() << std::endl;
    model.schedules().addTask(limitTask(clock.now(), options.taskLimit));
}

}  // namespace

int main(int argc, char** argv) {
    // As the application starts: a sealed start gives up its extra group first of all.
    if (auto start = tw::platform::process::enterSealedStart(); !start.failure.empty()) {
        std::cerr << start.failure << "\n";
        return 1;
    }
    auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: tw_test_model_app --answers FILE [--limit N] [--task-limit M]\n";
        return 64;
    }
    // As the application does, so that the helper keeps hearing it.
    auto sources = tw::platform::qt::takeCodeOnlyFromSafePlaces(argc, argv);
    if (!sources.mayRun) {
        std::cerr << sources.complaint << "\n";
        return 1;
    }
    // As the application starts: its executor and its dates follow the Mac's clock.
    tw::platform::mac::useMacClock();
    // ... and its SMC and system settings are the Mac's, before anything asks for the chip.
    tw::platform::mac::MacHardwareInstallation hardware{std::string(tw::smc::kSMCServiceClass)};
    QCoreApplication app(argc, argv);
    // As the application does: Qt's plugins from Qt's own folder alone, from now on.
    if (auto why = tw::platform::qt::pinQtPluginFolder(sources.pluginFolder); !why.empty()) {
        std::cerr << why << "\n";
        return 1;
    }
    tw::platform::qt::QtExecutor executor;
    tw::platform::async::ThreadRunner background;
    tw::platform::defaults::FileUserDefaults defaults("app.tidewarden.macos");

    applescript::ScriptedPasswordPrompt prompt(readAnswers(options->answers));
    tw::testing::DesktopModel desktop(executor, background, defaults, prompt, argv[0]);
    AppModel& model = desktop.model();

    std::size_t reported = 0;
    auto taskRuns = model.schedules().taskHistory.subscribe([&](const auto& history) {
        for (; reported < history.size(); ++reported) {
            const auto& entry = history[reported];
            std::cout << "task " << entry.taskName << (entry.executed ? " executed" : " skipped")
                      << (entry.note ? " " + *entry.note : "") << std::endl;
            if (!entry.executed) continue;
            // The report, from the main actor once the run has been recorded.
            executor.post([&model] {
                auto file = model.diagnostics().exportDiagnostics();
                std::cout << "report " << (file ? file->string() : "none") << std::endl;
            });
        }
    });

    tw::platform::qt::UnixSignalNotifier terminate({SIGTERM});
    bool quitting = false;
    QObject::connect(&terminate, &tw::platform::qt::UnixSignalNotifier::received, [&](int) {
        // The second SIGTERM ends the program. Until then it stays connected to the helper, so
        // what the Mac shows after "quit" is the model's doing, not the helper's own restore
        // when its last client goes.
        if (std::exchange(quitting, true)) {
            QCoreApplication::quit();
            return;
        }
        async::spawn(executor, [](AppModel& m) -> async::Task<void> {
            co_await m.prepareForTermination();
            std::cout << "quit" << std::endl;
        }(model));
    });

    model.start();
    async::spawn(executor, userSession(model, *options, executor));
    return app.exec();
}
