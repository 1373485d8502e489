#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "Tidewarden/ui/dashboard/energy/EnergyRows.hpp"
#include "platform/apps/AppTerminator.hpp"
#include "platform/testing/FakeWindowCloser.hpp"
#include "support/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace tw::dashboard {
namespace {

namespace fs = std::filesystem;

// Real processes, a real /proc and desktop entries in a folder of our own: "Quit" goes through
// the process terminator with the card's check.
class EnergyQuit : public ::testing::Test {
  protected:
    EnergyQuit() {
        fs::create_directories(dir.path() / "applications");
        fs::create_directories(dir.path() / "bin");
        testing::writeFile(
            dir.path() / "applications" / "org.example.QuitProbe.desktop",
            "[Desktop Entry]\nType=Application\nName=Quit Probe\nExec=twquitprobe\n");
        testing::writeFile(dir.path() / "applications" / "org.example.Other.desktop",
                           "[Desktop Entry]\nType=Application\nName=Other\nExec=twotherprobe\n");
    }

    // A long sleep under a program name of our choosing.
    std::unique_ptr<testing::Subprocess> start(const std::string& name) {
        const auto program = dir.path() / "bin" / name;
        if (!fs::exists(program)) fs::copy_file("/bin/sleep", program);
        return std::make_unique<testing::Subprocess>(
            std::vector<std::string>{program.string(), "30"});
    }
    core::AppEnergyUsage row(std::int32_t pid, std::string bundleID) {
        core::AppEnergyUsage usage;
        usage.id = bundleID;
        usage.pid = pid;
        usage.name = "Quit Probe";
        usage.bundleID = std::move(bundleID);
        usage.isApp = true;
        usage.watts = 2;
        return usage;
    }
    bool quit(const core::AppEnergyUsage& usage) {
        return terminator.terminate(usage.pid, [&](const platform::apps::RunningApplication& app) {
            return mayQuit(usage, app);
        });
    }
    static bool endedBy(testing::Subprocess& process, int signal) {
        auto status = process.wait(std::chrono::seconds(5));
        return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
    }

    testing::TempDir dir;
    platform::apps::DesktopRunningApplications apps{
        "/proc", {(dir.path() / "applications").string()}, {}};
    platform::apps::FakeWindowCloser windows;
    platform::apps::ProcessAppTerminator terminator{apps, "/proc", &windows};
};

TEST_F(EnergyQuit, AnApplicationWithoutAWindowGetsTerminate) {
    auto probe = start("twquitprobe");
    EXPECT_TRUE(quit(row(probe->pid(), "org.example.QuitProbe")));
    EXPECT_EQ(windows.asked, std::vector<std::int32_t>{probe->pid()});
    EXPECT_TRUE(endedBy(*probe, SIGTERM));
}

TEST_F(EnergyQuit, AnApplicationWithWindowsIsAskedToCloseThemInstead) {
    auto probe = start("twquitprobe");
    windows.windows[probe->pid()] = 2;
    EXPECT_TRUE(quit(row(probe->pid(), "org.example.QuitProbe")));
    EXPECT_EQ(windows.asked, std::vector<std::int32_t>{probe->pid()});
    // No signal: whether it ends is the application's own answer to its windows closing.
    EXPECT_FALSE(probe->wait(std::chrono::milliseconds(300)));
    probe->signal(SIGKILL);
    EXPECT_TRUE(endedBy(*probe, SIGKILL));
}

// Where no window can be asked (no window system, or an X server without the X-Resource
// extension) even an application with windows gets SIGTERM, and the help says what that means.
TEST_F(EnergyQuit, WhereNoWindowCanBeAskedTheHelpPromisesNoQuestion) {
    const auto usage = row(1, "org.example.QuitProbe");
    const QString asking = QStringLiteral("It can still ask you to save your work.");
    EXPECT_TRUE(terminator.asksWindows());
    EXPECT_TRUE(energyQuitHelp(usage, terminator.asksWindows()).endsWith(asking));

    windows.asks = false;
    EXPECT_FALSE(terminator.asksWindows());
    EXPECT_FALSE(energyQuitHelp(usage, terminator.asksWindows()).contains(asking));
    auto probe = start("twquitprobe");
    windows.windows[probe->pid()] = 2;
    EXPECT_TRUE(quit(row(probe->pid(), "org.example.QuitProbe")));
    EXPECT_TRUE(endedBy(*probe, SIGTERM));

    const platform::apps::ProcessAppTerminator withoutWindowSystem(apps, "/proc");
    EXPECT_FALSE(withoutWindowSystem.asksWindows());
}

TEST_F(EnergyQuit, APlainProcessAnotherApplicationOrAnEndedOneGetNothing) {
    auto plain = start("twplainprobe");
    EXPECT_FALSE(quit(row(plain->pid(), "org.example.QuitProbe")));

    auto probe = start("twquitprobe");
    // The row was another application's; its pid now names this one.
    EXPECT_FALSE(quit(row(probe->pid(), "org.example.Other")));
    auto bundleless = row(probe->pid(), "org.example.QuitProbe");
    bundleless.bundleID.reset();
    EXPECT_FALSE(quit(bundleless));
    auto background = row(probe->pid(), "org.example.QuitProbe");
    background.isApp = false;
    EXPECT_FALSE(quit(background));

    // Nothing reached either process: both are still there to be stopped here, and no window was
    // asked to close.
    EXPECT_TRUE(windows.asked.empty());
    plain->signal(SIGKILL);
    probe->signal(SIGKILL);
    EXPECT_TRUE(endedBy(*plain, SIGKILL));
    EXPECT_TRUE(endedBy(*probe, SIGKILL));

    // Ended and reaped.
    EXPECT_FALSE(quit(row(probe->pid(), "org.example.QuitProbe")));
}

}  // namespace
}  // namespace tw::dashboard
