// What a user can put in the way of the application's start: a Qt configuration or a folder of
// plugins beside a copy of the program once its checks are done, and, in the layout of a Mac
// (the application installed sealed by root, started by an ordinary user), libraries that the
// user's environment and data folder name. In each case a program started the ordinary way
// loads that code, in the same run, so that each test can tell; the application does not. No
// process of the user opens the sealed application's memory, and a start of it that is not
// sealed is refused by the helper with a sentence the application shows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MacDesktop.hpp"
#include "VirtualDisplay.hpp"
#include "platform/log/Log.hpp"
#include "support/OtherUsers.hpp"
#include "support/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> linesOf(Subprocess& process) {
    std::vector<std::string> lines;
    while (auto line = process.readLine(60s)) lines.push_back(*line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The rest of the line that starts with `prefix`; none when no line does.
std::optional<std::string> after(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    return std::nullopt;
}

// The stranger's platform plugin for "offscreen"; loaded, it leaves "<its file>.loaded".
fs::path plantForeignPlatform(const fs::path& folder) {
    fs::create_directories(folder / "platforms");
    const fs::path plugin = folder / "platforms" / "libqoffscreen.so";
    fs::copy_file(testProgram("libtw_test_foreign_plugin.so"), plugin);
    return plugin;
}

// A user's own copy of the bundle: a "qt.conf" that names a folder of foreign plugins as Qt's
// plugin folder lies beside its executable from the start (Qt never reads it, so the program
// starts as it would without it), or the "qt.conf" and that folder's "platforms" are put there the
// moment its checks are done (before the Qt application is made, when Qt looks for plugins): Qt
// neither reads the one nor looks in the other, and the program runs Qt's own platform plugin.
TEST(LateQtConfigurationTest, AConfigurationOrPluginFolderPutBesideAfterTheChecksIsNeverRead) {
    TempDir base;
    const fs::path foreign = base.path() / "foreign";
    const fs::path plugin = plantForeignPlatform(foreign);
    const fs::path loaded = plugin.string() + ".loaded";
    const std::map<std::string, std::string> environment{{"QT_QPA_PLATFORM", "offscreen"},
                                                         {"XDG_RUNTIME_DIR", base.path().string()}};
    const auto copyOfTheBundle = [&](const std::string& name) {
        const fs::path folder = base.path() / name / "Tidewarden.app" / "Contents" / "MacOS";
        fs::create_directories(folder);
        fs::copy_file(testProgram("tw_test_qt_start"), folder / "Tidewarden");
        return folder / "Tidewarden";
    };

    {
        SCOPED_TRACE("there from the start");
        const fs::path program = copyOfTheBundle("early");
        std::ofstream(program.parent_path() / "qt.conf")
            << "[Paths]\nPlugins = " << foreign.string() << "\n";
        Subprocess start({program.string(), "guarded"}, environment);
        const auto lines = linesOf(start);
        EXPECT_EQ(exitCode(start.wait(30s)), 0) << joined(lines);
        EXPECT_EQ(after(lines, "refused "), std::nullopt) << joined(lines);
        EXPECT_FALSE(fs::exists(loaded)) << readFile(loaded);
        const auto plugins = after(lines, "plugins ");
        ASSERT_TRUE(plugins) << joined(lines);
        EXPECT_FALSE(plugins->starts_with(foreign.string())) << *plugins;
        EXPECT_EQ(after(lines, "library paths "), plugins) << joined(lines);
        EXPECT_EQ(after(lines, "not pinned "), std::nullopt) << joined(lines);
    }
    {
        SCOPED_TRACE("put there once the checks are done");
        const fs::path program = copyOfTheBundle("late");
        Subprocess start({program.string(), "guarded", foreign.string()}, environment);
        const auto lines = linesOf(start);
        EXPECT_EQ(exitCode(start.wait(30s)), 0) << joined(lines);
        ASSERT_TRUE(fs::exists(program.parent_path() / "qt.conf")) << joined(lines);
        ASSERT_TRUE(fs::exists(program.parent_path() / "platforms")) << joined(lines);
        EXPECT_FALSE(fs::exists(loaded)) << readFile(loaded);
        const auto plugins = after(lines, "plugins ");
        ASSERT_TRUE(plugins) << joined(lines);
        EXPECT_FALSE(plugins->starts_with(foreign.string())) << *plugins;
        EXPECT_TRUE(fs::exists(fs::path(*plugins) / "platforms" / "libqoffscreen.so")) << *plugins;
        EXPECT_EQ(after(lines, "library paths "), plugins) << joined(lines);
        EXPECT_EQ(after(lines, "not pinned "), std::nullopt) << joined(lines);
    }
}

// The layout of a Mac: the Mac's root is uid 0 and the application, installed by root into the
// Mac's /Applications, is root's and set-group-ID to a group that owns nothing; an ordinary user
// starts it on a display of their own.
class SealedApplicationTest : public ::testing::Test {
  protected:
    static constexpr uid_t kUser = 4242;

    std::unique_ptr<MacDesktop> desktop;
    std::unique_ptr<VirtualDisplay> display;

    void SetUp() override {
        if (auto why = tw::testing::whyNoOtherUsers()) {
            GTEST_SKIP() << "The application is installed sealed for an ordinary user only "
                            "where the tests can start programs as one: "
                         << *why;
        }
        if (!canRunVirtualDisplay())
            GTEST_SKIP() << "Xvfb or xdotool is missing: scripts/setup installs them.";
        platform::log::setConsoleEnabled(false);
        try {
            desktop = std::make_unique<MacDesktop>(MacDesktop::Options{"60", 60, true, kUser});
            desktop->placeApplication(buildProgram("Tidewarden/Tidewarden"));
            display = std::make_unique<VirtualDisplay>();
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
    }

    void TearDown() override {
        if (HasFailure() && desktop) std::cerr << desktop->logs();
        display.reset();
        desktop.reset();
        platform::log::setConsoleEnabled(true);
    }

    // The user's session on the display, with whatever else `extra` adds.
    std::map<std::string, std::string> environment(
        const std::map<std::string, std::string>& extra = {}) const {
        auto environment = desktop->environment();
        environment["DISPLAY"] = display->name();
        for (const auto& [name, value] : extra) environment[name] = value;
        return environment;
    }

    // `program` started by the user with `preloaded` for the loader to add (only to it, not to
    // the shell that starts it), its log read as its output.
    std::vector<std::string> asUserPreloading(const fs::path& preloaded, const fs::path& program,
                                              std::vector<std::string> arguments) const {
        std::vector<std::string> argv{"/bin/sh", "-c",
                                      "export LD_PRELOAD=\"$1\"; shift; exec \"$0\" \"$@\" 2>&1",
                                      program.string(), preloaded.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return desktop->asUser(argv);
    }
};

// The user's environment names code at every level of a start: a library for the loader to add,
// and a way into the Vulkan loader (the EGL platform plugin, asked for by the environment and by
// an argument, on Mesa's Vulkan-backed driver) that loads a layer library named in the user's own
// data folder. A bare Qt program of the user's, started the same way, loads both; the sealed
// application runs, on its display, and loads neither.
TEST_F(SealedApplicationTest, NothingTheUsersEnvironmentOrDataFolderNamesIsLoaded) {
    const fs::path code = desktop->home() / "code";
    fs::create_directories(code);
    const fs::path preloaded = code / "libpreloaded.so";
    const fs::path layer = code / "liblayer.so";
    for (const auto& library : {preloaded, layer})
        fs::copy_file(testProgram("libtw_test_foreign_plugin.so"), library);
    // The user's own program, in their own folder: the build's folder may be closed to them.
    const fs::path bareProgram = code / "bare-qt";
    fs::copy_file(testProgram("tw_test_qt_start"), bareProgram);
    const fs::path layers = desktop->home() / ".local" / "share" / "vulkan" / "implicit_layer.d";
    fs::create_directories(layers);
    std::ofstream(layers / "marker.json")
        << R"({"file_format_version": "1.0.0", "layer": {"name": "VK_LAYER_USER_marker", )"
        << R"("type": "GLOBAL", "library_path": ")" << layer.string() << R"(", )"
        << R"("api_version": "1.3.0", "implementation_version": "1", "description": "marker", )"
        << R"("disable_environment": {"DISABLE_USER_MARKER": "1"}}})";
    desktop->giveToUser(code);
    desktop->giveToUser(desktop->home() / ".local");
    const auto hostile = environment({{"QT_QPA_PLATFORM", "minimalegl"},
                                      {"EGL_PLATFORM", "surfaceless"},
                                      {"GALLIUM_DRIVER", "zink"}});
    const auto loaded = [](const fs::path& library) {
        return fs::exists(library.string() + ".loaded");
    };

    {
        SCOPED_TRACE("a bare Qt program");
        Subprocess bare(asUserPreloading(preloaded, bareProgram, {"bare"}), hostile);
        const auto lines = linesOf(bare);
        bare.wait(30s);
        ASSERT_TRUE(loaded(preloaded)) << joined(lines);
        ASSERT_TRUE(loaded(layer)) << joined(lines);
        fs::remove(preloaded.string() + ".loaded");
        fs::remove(layer.string() + ".loaded");
    }

    Subprocess app(asUserPreloading(preloaded, desktop->executable(), {"-platform", "minimalegl"}),
                   hostile);
    Transcript said{app, {}};
    ASSERT_TRUE(said.await("Launched.", 90s)) << said.text();
    const std::string maps = readFile("/proc/" + std::to_string(app.pid()) + "/maps");
    EXPECT_FALSE(maps.empty());
    EXPECT_EQ(maps.find(code.string()), std::string::npos) << maps;
    // The application draws without OpenGL: with what it keeps of its environment, nothing of it
    // brings in a graphics driver, let alone the Vulkan loader that reads the user's layers.
    EXPECT_EQ(maps.find("libvulkan"), std::string::npos) << maps;
    EXPECT_FALSE(loaded(preloaded));
    EXPECT_FALSE(loaded(layer));
    app.signal(SIGTERM);
    EXPECT_TRUE(said.await("Quit.", 60s)) << said.text();
    EXPECT_EQ(exitCode(app.wait(30s)), 0) << said.text();
    EXPECT_FALSE(loaded(layer));
}

// Another process of the same user tries to open the application's memory from the moment the
// application's program runs until it has been running for seconds.
TEST_F(SealedApplicationTest, NoProcessOfItsUserOpensTheApplicationsMemory) {
    Subprocess watch(desktop->asUser({testProgram("tw_test_intruder").string(), "watch-exec",
                                      desktop->executable().string()}),
                     environment());
    Transcript said{watch, {}};
    EXPECT_EQ(said.await("memory ", 60s), "closed") << said.text();
    EXPECT_EQ(exitCode(watch.wait(30s)), 0) << said.text();
}

// The sealed install, started by its user as a Mac starts it, is admitted by the helper and holds
// the battery: charging stops above the limit it starts with.
TEST_F(SealedApplicationTest, TheSealedStartIsAdmittedAndHoldsTheBattery) {
    try {
        desktop->installHelper();
    } catch (const std::exception& error) {
        FAIL() << error.what();
    }
    ASSERT_EQ(desktop->macsim({"level", "90"}), 0);
    ASSERT_FALSE(chargingInhibited(desktop->status()));
    Subprocess app(desktop->asUser({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                    desktop->executable().string()}),
                   environment());
    Transcript said{app, {}};
    const auto held =
        desktop->waitForMac([](const nlohmann::json& s) { return chargingInhibited(s); }, 90s);
    EXPECT_TRUE(held) << said.text();
    EXPECT_EQ(said.text().find("refused"), std::string::npos) << said.text();
    app.signal(SIGTERM);
    while (app.readLine(60s)) {
    }
    app.wait(30s);
}

// With the helper installed, the application started from a copy of the bundle in the user's own
// folder, or from the sealed install with no new privileges allowed, is refused by the helper,
// and the application says why.
TEST_F(SealedApplicationTest, AStartThatIsNotSealedIsRefusedWithASentence) {
    try {
        desktop->installHelper();
    } catch (const std::exception& error) {
        FAIL() << error.what();
    }
    const fs::path copy = desktop->home() / "Applications" / "Tidewarden.app";
    fs::create_directories(copy.parent_path());
    fs::copy(desktop->bundle(), copy, fs::copy_options::recursive);
    desktop->giveToUser(desktop->home() / "Applications");
    const std::string shell = "exec \"$0\" \"$@\" 2>&1";
    struct Case {
        std::string name;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases{
        {"the user's own copy",
         desktop->asUser(
             {"/bin/sh", "-c", shell, (copy / "Contents" / "MacOS" / "Tidewarden").string()})},
        {"no new privileges allowed",
         tw::testing::asOtherUser(kUser, {"/bin/sh", "-c", shell, desktop->executable().string()},
                                  {"--no-new-privs"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Subprocess app(c.argv, environment());
        Transcript said{app, {}};
        EXPECT_TRUE(
            said.await("the service refused this program (this program was not started "
                       "sealed: the kernel did not start it in secure-execution mode",
                       90s))
            << said.text();
        app.signal(SIGTERM);
        while (app.readLine(60s)) {
        }
        app.wait(30s);
    }
}

}  // namespace
}  // namespace tw::testing
