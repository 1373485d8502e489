// The application's objects offscreen, driven as a new user would with QTest: placed as the
// bundle's executable and signed as the application (the helper admits nothing else), it builds
// the model on this machine's services with the administrator prompt as a real dialog, opens the
// first-run guide as a first start does, and goes through it:
//   - Continue to the helper page, "Install helper", and cancel the prompt,
//   - "Install helper" again and answer the prompt with the Mac's password,
//   - wait for the pill to read "Running", Continue twice, pick the preset and finish.
// Each step's window goes to the screenshot folder as "<prefix>-<NN>-<step>.png".
//
//   tw_test_guided_app --password-file FILE --preset TITLE --shots DIR [--prefix NAME]
//
// TITLE is a preset as the guide shows it ("A bit of both").
//
// It prints one line per step: "pill <text>", "prompt", "cancelled <pill>", "answered",
// "running <milliseconds from the answer to the pill reading Running>", "preset <name>",
// "finished", "settings limit <N> drift <on|off>"; a step that does not come within its time
// prints "failed <what>" and ends the program with 1. SIGTERM then quits the way the application
// does.
#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "DesktopModel.hpp"
#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/ui/design/ApplicationIcon.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/PromptLook.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "Tidewarden/ui/onboarding/OnboardingView.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/mac/MacClock.hpp"
#include "platform/process/SealedStart.hpp"
#include "platform/qt/PasswordDialog.hpp"
#include "platform/qt/QtCodeSources.hpp"
#include "platform/qt/QtExecutor.hpp"
#include "platform/qt/UnixSignalNotifier.hpp"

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
    if (argc % 2 == 0 || o.passwordFile.empty() || o.shots.empty() ||
        !tw::onboarding::OnboardingView::preset(o.preset))
        return std::nullopt;
    return o;
}

// The user's side of the session: what is on screen, what to press, and the pictures of it.
class User {
  public:
    User(AppModel& model, qt::DialogPasswordPrompt& prompt, Options options)
        : model_(model), prompt_(prompt), options_(std::move(options)) {}

    // The whole session; false after a step failed (and said so).
    bool run() {
        openGuide();
        if (!waitFor("the guide", [&] { return guide_ && guide_->isVisible(); })) return false;
        shoot(guide_, "welcome");
        if (!press("guideNextButton")) return false;

        // The helper page follows the model's status.
        if (!waitFor("the helper's status", [&] { return !status().is<Checking>(); })) return false;
        say("pill " + pill());
        shoot(guide_, "helper");

        // A cancelled prompt installs nothing and leaves the pill as it was.
        if (!press("installHelperButton") || !waitForPrompt()) return false;
        say("prompt");
        shoot(prompt_.currentDialog(), "prompt");
        QTest::mouseClick(prompt_.currentDialog()->cancelButton(), Qt::LeftButton);
        if (!waitFor("the cancellation", [&] { return model_.actionError.get().has_value(); }))
            return false;
        // The button comes back for another try.
        if (!waitFor("the install button again", [&] {
                auto* b =
                    guide_ ? guide_->findChild<QAbstractButton*>("installHelperButton") : nullptr;
                return b && b->isEnabled();
            }))
            return false;
        say("cancelled " + pill());
        shoot(guide_, "cancelled");

        // The second time with the Mac's administrator password.
        if (!press("installHelperButton") || !waitForPrompt()) return false;
        QTest::keyClicks(prompt_.currentDialog()->passwordField(),
                         QString::fromStdString(password()));
        shoot(prompt_.currentDialog(), "password");
        QElapsedTimer answered;
        answered.start();
        QTest::mouseClick(prompt_.currentDialog()->okButton(), Qt::LeftButton);
        say("answered");
        if (!waitFor("the pill to read Running", [&] { return pill() == "Running"; })) return false;
        say("running " + std::to_string(answered.elapsed()));
        shoot(guide_, "running");

        // The macOS setting page, the preset page, the preset, and finish.
        if (!press("guideNextButton") || !press("guideNextButton")) return false;
        const QString card = options_.preset == "A bit of both"       ? "presetBitOfBoth"
                             : options_.preset == "Mostly plugged in" ? "presetMostlyPluggedIn"
                                                                      : "presetOftenOnTheGo";
        if (!press(card)) return false;
        say("preset " + options_.preset);
        shoot(guide_, "preset");
        if (!press("guideFinishButton")) return false;
        if (!waitFor("the guide to close", [&] { return !guide_ || !guide_->isVisible(); }))
            return false;
        say("finished");
        const auto limit = options_.preset == "Often on the go" ? 90 : 80;
        const bool drift = options_.preset == "Mostly plugged in";
        if (!waitFor("the preset's settings", [&] {
                const auto& s = model_.engine().settings().get();
                return s.chargeLimit == limit && s.sailingEnabled == drift;
            }))
            return false;
        const auto& s = model_.engine().settings().get();
        say("settings limit " + std::to_string(s.chargeLimit) + " drift " +
            (s.sailingEnabled ? "on" : "off"));
        return true;
    }

  private:
    using Checking = tw::model::HelperStatus::Checking;

    tw::model::HelperStatus status() const { return model_.helperStatus.get(); }

    // The guide as a first start opens it: its own window, closed by finishing.
    void openGuide() {
        tw::onboarding::OnboardingView::Services services;
        services.closeWindow = [this] {
            if (guide_) guide_->close();
        };
        guide_ = new tw::onboarding::OnboardingView(model_, std::move(services));
        guide_->setAttribute(Qt::WA_DeleteOnClose);
        guide_->setWindowTitle(QStringLiteral("Welcome to Tidewarden"));
        guide_->setFixedSize(720, 560);
        guide_->show();
    }

    std::string pill() const {
        auto* p = guide_ ? guide_->findChild<tw::design::StatusPill*>("helperStatusPill") : nullptr;
        return p ? p->text().toStdString() : "";
    }

    // Clicks the guide's visible, enabled control of that name, once there is one.
    bool press(const QString& name) {
        QAbstractButton* button = nullptr;
        const bool found = waitFor("the control " + name.toStdString(), [&] {
            button = guide_ ? guide_->findChild<QAbstractButton*>(name) : nullptr;
            return button && button->isVisible() && button->isEnabled();
        });
        if (found) QTest::mouseClick(button, Qt::LeftButton);
        return found;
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

    void shoot(QWidget* window, const std::string& step) {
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
    QPointer<tw::onboarding::OnboardingView> guide_;
    int shots_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // As the application starts: a sealed start gives up its extra group first of all.
    if (auto start = tw::platform::process::enterSealedStart(); !start.failure.empty()) {
        std::cerr << start.failure << "\n";
        return 1;
    }
    auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: tw_test_guided_app --password-file FILE --preset TITLE --shots DIR "
                     "[--prefix NAME]\n";
        return 64;
    }
    // As the application does, so that the helper keeps hearing it.
    auto sources = tw::platform::qt::takeCodeOnlyFromSafePlaces(argc, argv);
    if (!sources.mayRun) {
        std::cerr << sources.complaint << "\n";
        return 1;
    }
    tw::platform::mac::useMacClock();
    QApplication app(argc, argv);
    // As the application does: Qt's plugins from Qt's own folder alone, from now on.
    if (auto why = tw::platform::qt::pinQtPluginFolder(sources.pluginFolder); !why.empty()) {
        std::cerr << why << "\n";
        return 1;
    }
    // A menu-bar application: closing its last window (the prompt) does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    tw::design::registerFonts();
    QApplication::setWindowIcon(tw::design::ApplicationIcon::icon());
    QDir().mkpath(QString::fromStdString(options->shots));
    qt::QtExecutor executor;
    async::ThreadRunner background;
    tw::platform::defaults::FileUserDefaults defaults("app.tidewarden.macos");

    // The prompt as the application shows it.
    qt::DialogPasswordPrompt prompt{tw::design::administratorPromptLook()};
    tw::testing::DesktopModel desktop(executor, background, defaults, prompt, argv[0]);
    AppModel& model = desktop.model();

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
