// The application's side of the helper installation, as a program of its own: signed as the
// application and placed as a bundle's executable, it finds its bundle as the application does.
// One command per run; it prints "ok" or "error: <sentence>" and, for status, the status text.
//
//   tw_test_app install|uninstall [--answers FILE]   (one password per line, "<cancel>" cancels)
//   tw_test_app status | update | keep-paused
#include <QCoreApplication>
#include <deque>
#include <fstream>
#include <iostream>
#include <string>

#include "Tidewarden/model/helper/HelperClient.hpp"
#include "Tidewarden/model/helper/HelperInstaller.hpp"
#include "platform/applescript/AdministratorScripts.hpp"
#include "platform/mac/MacClock.hpp"
#include "platform/qt/QtExecutor.hpp"
#include "platform/testing/ScriptedPasswordPrompt.hpp"

namespace async = tw::platform::async;
namespace applescript = tw::platform::applescript;
using tw::model::HelperInstaller;

namespace {

std::deque<std::optional<std::string>> readAnswers(const std::string& file) {
    std::deque<std::optional<std::string>> answers;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line == "<cancel>") {
            answers.emplace_back(std::nullopt);
        } else {
            answers.emplace_back(line);
        }
    }
    return answers;
}

async::Task<void> command(HelperInstaller& installer, applescript::ScriptedPasswordPrompt& prompt,
                          std::string name, int& status) {
    try {
        if (name == "install") {
            co_await installer.install();
        } else if (name == "uninstall") {
            co_await installer.runPrivileged(
                HelperInstaller::uninstallScript(tw::model::ScriptPaths::host),
                "Tidewarden needs your password to remove its helper.");
            installer.client().invalidate();
        } else if (name == "keep-paused") {
            // Charging paused, and kept paused should the application go away.
            co_await installer.client().setKeepLimitOnDisconnect(true);
            co_await installer.client().setChargingInhibited(true);
        } else if (name == "update") {
            co_await installer.update();
        } else if (name == "status") {
            std::cout << (co_await installer.checkStatus()).text() << std::endl;
        } else {
            std::cerr << "tw_test_app: unknown command " << name << "\n";
            status = 64;
            QCoreApplication::quit();
            co_return;
        }
        std::cout << "ok" << std::endl;
        status = 0;
    } catch (const std::exception& e) {
        std::cout << "error: " << e.what() << std::endl;
        status = 1;
    }
    std::cout << "asked " << prompt.asked().size() << std::endl;
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    // As the application starts: its executor and its dates follow the Mac's clock.
    tw::platform::mac::useMacClock();
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: tw_test_app install|uninstall|status|update [--answers FILE]\n";
        return 64;
    }
    std::deque<std::optional<std::string>> answers;
    if (argc >= 4 && std::string(argv[2]) == "--answers") answers = readAnswers(argv[3]);
    tw::platform::qt::QtExecutor executor;
    tw::model::HelperClient client;
    applescript::ScriptedPasswordPrompt prompt(std::move(answers));
    applescript::AdministratorScriptRunner runner(prompt);
    HelperInstaller installer(client, runner);
    int status = 1;
    async::spawn(executor, command(installer, prompt, argv[1], status));
    app.exec();
    return status;
}
