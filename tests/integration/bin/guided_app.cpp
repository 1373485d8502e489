// The application's objects offscreen, driven as a new user would with QTest: placed as the
// bundle's executable and signed as the application (the helper admits nothing else), it builds
// the model on this machine's services with the administrator prompt as a real dialog, and then
//   - starts an installation and cancels the prompt,
//   - starts it again and answers the prompt with the Mac's password,
//   - waits for the helper to run, and chooses the starting preset.
// Each step's window goes to the screenshot folder as "<prefix>-<NN>-<step>.png".
//
//   tw_test_guided_app --password-file FILE --preset NAME --shots DIR --prefix NAME
//
// It prints one line per step: "status <helper status>", "prompt", "cancelled <helper status>",
// "answered", "running <milliseconds from the answer to Running>", "preset <name>", "ready"; a
// step that does not come within its time prints "failed <what>" and ends the program with 1.
// SIGTERM then quits the way the application does.
#include <signal.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "Tidewarden/design/Typography.hpp"
#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/HelperClient.hpp"
#include "Tidewarden/model/HelperControl.hpp"
#include "platform/applescript/AdministratorScripts.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/desktop/AudioOutput.hpp"
#include "platform/desktop/AutostartLoginItem.hpp"
#include "platform/mac/MacClock.hpp"
#include "platform/qt/DBusNotifications.hpp"
#include "platform/qt/DBusPowerAssertions.hpp"
#include "platform/qt/DBusScreenLock.hpp"
#include "platform/qt/DesktopWorkspaceEvents.hpp"
#include "platform/qt/PasswordDialog.hpp"
#include "platform/qt/QtExecutor.hpp"
#include "platform/qt/QtTrash.hpp"
#include "platform/qt/UnixSignalNotifier.hpp"
#include "support/model/FakeWindowRouter.hpp"

namespace async = tw::platform::async;
namespace qt = tw::platform::qt;
using tw::model::AppModel;

namespace {

// Generous: a loaded machine may take long for any step, and a step that never comes fails the
// same way after a minute as after five.
constexpr int kStepTimeoutMs = 60'000;

struct Options {
    std::string passwordFile;
    std::string preset;
    std::string shots;
    std::string prefix = "headless";
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--password-file") {
            o.passwordFile = value;
        } else if (name == "--preset") {
            o.preset = value;
        } else if (name == "--shots") {
            o.shots = value;
        } else if (name == "--prefix") {
            o.prefix = value;
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || o.passwordFile.empty() || o.preset.empty() || o.shots.empty())
        return std::nullopt;
    return o;
}

class BundleHost final : public tw::model::ApplicationHost {
  public:
    void setAppearance(tw::model::AppearanceMode) override {}
    void activate() override {}
    void requestTermination() override { QCoreApplication::quit(); }
    std::filesystem::path bundlePath() const override {
        return tw::platform::Bundle::main().location();
    }
};

class NoUpdater final : public tw::model::AppUpdater {
  public:
    tw::model::UpdaterController* controller() override { return nullptr; }
};

// The user's side of the session: what is on screen, what to press, and the pictures of it.
class User {
  public:
    User(AppModel& model, qt::DialogPasswordPrompt& prompt, Options options)
        : model_(model), prompt_(prompt), options_(std::move(options)) {}

    // The whole session; false after a step failed (and said so).
    bool run() {
        if (!waitFor("the helper's status", [&] { return !status().is<Checking>(); })) return false;
        say("status " + status().text());

        // A cancelled prompt installs nothing.
        startInstall();
        if (!waitForPrompt()) return false;
        say("prompt");
        shoot("prompt");
        QTest::mouseClick(prompt_.currentDialog()->cancelButton(), Qt::LeftButton);
        if (!waitFor("the cancellation", [&] { return installs_ == 1 && !installing_; }))
            return false;
        say("cancelled " + status().text());

        // The second time with the Mac's administrator password.
        startInstall();
        if (!waitForPrompt()) return false;
        QTest::keyClicks(prompt_.currentDialog()->passwordField(),
                         QString::fromStdString(password()));
        shoot("password");
        QElapsedTimer answered;
        answered.start();
        QTest::mouseClick(prompt_.currentDialog()->okButton(), Qt::LeftButton);
        say("answered");
        if (!waitFor("the helper to run", [&] { return status().is<Running>(); })) return false;
        say("running " + std::to_string(answered.elapsed()));

        say("preset " + options_.preset);
        say("ready");
        return true;
    }

  private:
    using Checking = tw::model::HelperStatus::Checking;
    using Running = tw::model::HelperStatus::Running;

    tw::model::HelperStatus status() const { return model_.helperStatus.get(); }

    // What the install button does: the model's install, started on its executor.
    void startInstall() {
        ++installs_;
        installing_ = true;
        async::spawn(model_.mainActor(),
                     [](AppModel& model, bool& installing) -> async::Task<void> {
                         co_await model.installHelper();
                         installing = false;
                     }(model_, installing_));
    }

    bool waitForPrompt() {
        return waitFor("the administrator prompt", [&] {
            return prompt_.currentDialog() != nullptr && prompt_.currentDialog()->isVisible();
        });
    }

    template <class Pred>
    bool waitFor(const std::string& what, Pred done) {
        if (QTest::qWaitFor(done, kStepTimeoutMs)) return true;
        say("failed " + what + " did not come (helper: " + status().text() +
            ", error: " + model_.actionError.get().value_or("none") + ")");
        return false;
    }

    std::string password() const {
        std::ifstream in(options_.passwordFile);
        std::string line;
        std::getline(in, line);
        return line;
    }

    // The window in front: the prompt while it is open.
    void shoot(const std::string& step) {
        QWidget* window = prompt_.currentDialog();
        if (!window) return;
        ++shots_;
        const std::string number = (shots_ < 10 ? "0" : "") + std::to_string(shots_);
        const QString file = QDir(QString::fromStdString(options_.shots))
                                 .filePath(QString::fromStdString(options_.prefix + "-" + number +
                                                                  "-" + step + ".png"));
        if (!window->grab().save(file)) say("failed to save " + file.toStdString());
    }

    static void say(const std::string& line) { std::cout << line << std::endl; }

    AppModel& model_;
    qt::DialogPasswordPrompt& prompt_;
    Options options_;
    int installs_ = 0;
    bool installing_ = false;
    int shots_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: tw_test_guided_app --password-file FILE --preset NAME --shots DIR "
                     "[--prefix NAME]\n";
        return 64;
    }
    tw::platform::mac::useMacClock();
    QApplication app(argc, argv);
    // A menu-bar application: closing its last window (the prompt) does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    tw::design::registerFonts();
    QDir().mkpath(QString::fromStdString(options->shots));
    qt::QtExecutor executor;
    async::ThreadRunner background;
    tw::platform::defaults::FileUserDefaults defaults("app.tidewarden.macos");

    qt::DialogPasswordPrompt prompt;
    tw::platform::applescript::AdministratorScriptRunner scripts(prompt);
    auto helper = std::make_shared<tw::model::InstalledHelper>(
        std::make_shared<tw::model::HelperClient>(), scripts);

    // The system bus's services are asked on the session bus, which the test owns.
    QDBusConnection bus = QDBusConnection::sessionBus();
    qt::DBusNotificationCenter notifications(bus);
    qt::DBusPowerAssertions powerAssertions(bus);
    qt::DBusScreenLock screenLock(bus);
    qt::DesktopWorkspaceEvents workspace(executor, bus, bus);
    tw::platform::desktop::PactlAudioOutput audio;
    tw::platform::desktop::AutostartLoginItem loginItem(
        tw::platform::Bundle::main().executablePath().value_or(argv[0]));
    qt::QtTrash trash;
    BundleHost host;
    tw::model::NavigationState navigation;
    tw::testing::FakeWindowRouter router(navigation);
    NoUpdater updater;

    AppModel::Dependencies deps{executor,        background, defaults,      helper,
                                powerAssertions, audio,      notifications, workspace.events(),
                                loginItem,       trash,      screenLock,    host,
                                router,          navigation, updater};
    AppModel::useSystemServices(deps);
    AppModel model(std::move(deps));
    AppModel::installShared(model);

    qt::UnixSignalNotifier terminate({SIGTERM});
    QObject::connect(&terminate, &qt::UnixSignalNotifier::received, [&](int) {
        async::spawn(executor, [](AppModel& m) -> async::Task<void> {
            co_await m.prepareForTermination();
            std::cout << "quit" << std::endl;
            QCoreApplication::quit();
        }(model));
    });

    User user(model, prompt, *options);
    model.start();
    QTimer::singleShot(0, &app, [&] {
        if (!user.run()) QCoreApplication::exit(1);
    });
    return app.exec();
}
