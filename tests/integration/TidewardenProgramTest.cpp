// The application as the user starts it: the Tidewarden program, offscreen, on a running
// simulated Mac, with a desktop of its own (runtime, configuration and data folders, no session
// bus), quitting on SIGTERM through the model's safe shutdown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/history/HistoryStore.hpp"
#include "smc/MacChip.hpp"
#include "support/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Subprocess;
using testing::TempDir;

fs::path buildProgram(const std::string& relative) {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return fs::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) / relative;
}

int exitCode(std::optional<int> status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TidewardenProgramTest : public ::testing::Test {
  protected:
    TempDir base;
    fs::path root = base.path() / "mac";
    fs::path runtime = base.path() / "runtime";
    fs::path config = base.path() / "config";
    fs::path data = base.path() / "data";

    void SetUp() override {
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        std::ofstream(base.path() / "password") << "tide and warden\n";
        ASSERT_EQ(macsim({"init", "--admin-password-file", (base.path() / "password").string()}),
                  0);
        ASSERT_EQ(macsim({"start"}), 0);
    }

    void TearDown() override {
        if (HasFailure())
            std::cerr << "--- the Mac's log\n" << readFile(root / ".macsim" / "daemon.log");
        macsim({"stop"});
    }

    int macsim(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {buildProgram("macsim/macsim").string(), "ctl", "--root", root.string()});
        Subprocess p(args);
        while (p.readLine(30s)) {
        }
        return exitCode(p.wait(30s));
    }

    // The program with its log (standard error) read as its output.
    // A copy of the program in `folder`, as a user may lay one out.
    static fs::path copyOfProgramIn(const fs::path& folder) {
        fs::create_directories(folder);
        const fs::path program = folder / "Tidewarden";
        fs::copy_file(buildProgram("Tidewarden/Tidewarden"), program);
        return program;
    }

    Subprocess start(std::map<std::string, std::string> extra = {},
                     std::vector<std::string> arguments = {},
                     fs::path program = buildProgram("Tidewarden/Tidewarden")) {
        std::map<std::string, std::string> environment{
            {"TIDEWARDEN_MAC_ROOT", root.string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"XDG_CONFIG_HOME", config.string()},
            {"XDG_DATA_HOME", data.string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (base.path() / "no-bus").string()}};
        for (auto& [name, value] : extra) environment[name] = value;
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Subprocess(argv, environment);
    }
};

// Reads the log until a line holds `fragment`; every line read is kept in `log`.
bool readUntil(Subprocess& app, const std::string& fragment, std::vector<std::string>& log) {
    while (auto line = app.readLine(30s)) {
        log.push_back(*line);
        if (line->find(fragment) != std::string::npos) return true;
    }
    return false;
}

// Where in the log a line holds `fragment`; the log's size when none does.
std::size_t lineWith(const std::vector<std::string>& log, const std::string& fragment) {
    return std::find_if(
               log.begin(), log.end(),
               [&](const std::string& line) { return line.find(fragment) != std::string::npos; }) -
           log.begin();
}

std::string joined(const std::vector<std::string>& log) {
    std::string text;
    for (const auto& line : log) text += line + "\n";
    return text;
}

// Quits on `signals`, sent one after the other, through the model's safe shutdown: the request
// (logged with `asked`) comes first, then the preparation, the safe state and the quit.
void expectSafeQuit(Subprocess& app, std::vector<std::string>& log, const std::vector<int>& signals,
                    const std::string& asked) {
    for (int signalNumber : signals) app.signal(signalNumber);
    while (auto line = app.readLine(30s)) log.push_back(*line);
    EXPECT_EQ(exitCode(app.wait(30s)), 0) << joined(log);

    const std::size_t request = lineWith(log, asked);
    const std::size_t preparing = lineWith(log, "Putting the hardware into a safe state");
    const std::size_t safe = lineWith(log, "The hardware is in a safe state.");
    const std::size_t quit = lineWith(log, "Quit.");
    ASSERT_LT(quit, log.size()) << joined(log);
    EXPECT_LT(request, preparing) << joined(log);
    EXPECT_LT(preparing, safe) << joined(log);
    EXPECT_LT(safe, quit) << joined(log);
    EXPECT_EQ(lineWith(log, "without waiting for the safe state"), log.size()) << joined(log);
}

TEST_F(TidewardenProgramTest, StartsOnTheMacAndQuitsOnSigtermAfterTheSafeShutdown) {
    Subprocess app = start();
    std::vector<std::string> log;
    ASSERT_TRUE(readUntil(app, "Launched.", log)) << joined(log);
    // The launch built the real model on this desktop's services: it opened its history in the
    // data folder, and its first start registered the login item and saved the preferences.
    EXPECT_TRUE(fs::exists(data / "Tidewarden" / "history.sqlite"));
    EXPECT_TRUE(fs::exists(config / "autostart" / "app.tidewarden.macos.desktop"));
    EXPECT_NE(readFile(config / "app.tidewarden.macos.json").find("\"preferences\""),
              std::string::npos);

    expectSafeQuit(app, log, {SIGTERM}, "Asked to terminate");
}

// Closing the terminal the program was started from hangs up on it, often twice (through the
// shell and directly): it quits the safe way all the same.
TEST_F(TidewardenProgramTest, QuitsTheSafeWayWhenItsTerminalHangsUp) {
    Subprocess app = start();
    std::vector<std::string> log;
    ASSERT_TRUE(readUntil(app, "Launched.", log)) << joined(log);
    expectSafeQuit(app, log, {SIGHUP, SIGHUP}, "The terminal hung up");
}

// Another user who may write to a folder above the Mac's disk could swap the disk while the
// program runs, and the program would run their `pmset`: it refuses to start, saying what to fix.
TEST_F(TidewardenProgramTest, RefusesAMacWhoseDiskOtherUsersCanSwap) {
    ASSERT_EQ(::chmod(base.path().c_str(), 0777), 0);
    Subprocess app = start();
    std::vector<std::string> log;
    while (auto line = app.readLine(30s)) log.push_back(*line);
    const int code = exitCode(app.wait(30s));
    ASSERT_EQ(::chmod(base.path().c_str(), 0700), 0);
    EXPECT_EQ(code, 1) << joined(log);
    const std::string folder = base.path().string();
    EXPECT_LT(
        lineWith(log, "Tidewarden: The simulated Mac's disk at " + root.string() +
                          " cannot be trusted: the folder " + folder +
                          " above it can be changed by other users (anyone may write to "
                          "it); take their write permission away (chmod go-w '" +
                          folder + "') or move the Mac into a folder only you or root can change"),
        log.size())
        << joined(log);
    EXPECT_EQ(lineWith(log, "Launched."), log.size()) << joined(log);
}

// The popover's "Mac uses" and "Charger" figures and the stored history come from the program's
// own battery reading: it has to see the Mac's SMC (system power, adapter input), not only the
// registry, where a charging battery leaves the Mac's own draw at nothing.
TEST_F(TidewardenProgramTest, ReadsTheMacsSystemPowerThroughItsSMC) {
    ASSERT_EQ(macsim({"level", "50"}), 0);
    ASSERT_EQ(macsim({"plug"}), 0);
    ASSERT_EQ(macsim({"load", "11.5"}), 0);
    Subprocess app = start();
    std::vector<std::string> log;
    ASSERT_TRUE(readUntil(app, "Launched.", log)) << joined(log);

    // The first reading is stored as it arrives; the program may still be writing, so each look
    // opens the database afresh and a busy one is simply looked at again.
    const fs::path file = data / "Tidewarden" / "history.sqlite";
    std::vector<core::BatterySample> samples;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (samples.empty() && std::chrono::steady_clock::now() < deadline) {
        try {
            core::HistoryStore store(file, smc::MacChip::appleSilicon);
            samples = store.samples(Date{}, std::chrono::system_clock::now() + 24h * 3650);
        } catch (const std::exception&) {
        }
        if (samples.empty()) std::this_thread::sleep_for(100ms);
    }
    app.signal(SIGTERM);
    while (auto line = app.readLine(30s)) log.push_back(*line);
    EXPECT_EQ(exitCode(app.wait(30s)), 0) << joined(log);

    ASSERT_FALSE(samples.empty()) << "no reading was stored\n" << joined(log);
    EXPECT_TRUE(samples.front().isPluggedIn);
    EXPECT_NEAR(samples.front().systemPowerW, 11.5, 0.1);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// What a stranger may point the program at, and where.
struct ForeignCase {
    std::string name;
    std::string variable;  // empty: the folder is named by a command-line argument instead
    std::string value;     // below the folder of foreign code
    // The loader acts on its own variables before the program runs at all: the library is
    // loaded into the program's first image, which then starts itself again without it.
    bool loadedBeforeTheProgramRuns = false;
};

// The running process's environment and memory map, as the kernel shows them.
std::vector<std::string> environmentOf(pid_t pid) {
    std::string text = readFile("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        entries.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

// Every folder the program is pointed at holds the stranger's platform plugin for "offscreen",
// in "platforms/" and at the top, and the program is started with each in turn: it starts, runs
// none of that code, and carries none of those variables.
TEST_F(TidewardenProgramTest, RunsNoCodeFromFoldersItsEnvironmentOrArgumentsName) {
    const fs::path foreign = base.path() / "foreign";
    fs::create_directories(foreign / "platforms");
    const fs::path plugin = testing::testProgram("libtw_test_foreign_plugin.so");
    fs::copy_file(plugin, foreign / "platforms" / "libqoffscreen.so");
    fs::copy_file(plugin, foreign / "libforeign.so");
    const fs::path marker = base.path() / "loaded";
    const std::string library = (foreign / "libforeign.so").string();

    const std::vector<ForeignCase> cases{
        {"plugin folders", "QT_PLUGIN_PATH", foreign.string()},
        {"platform plugin folder", "QT_QPA_PLATFORM_PLUGIN_PATH", (foreign / "platforms").string()},
        {"platform plugin argument", "", (foreign / "platforms").string()},
        {"QML imports", "QML2_IMPORT_PATH", foreign.string()},
        {"older QML imports", "QML_IMPORT_PATH", foreign.string()},
        {"Vulkan library", "QT_VULKAN_LIB", library},
        {"preloaded library", "LD_PRELOAD", library, true},
        {"auditing library", "LD_AUDIT", library, true},
        {"library folder", "LD_LIBRARY_PATH", foreign.string()},
        {"GIO modules", "GIO_MODULE_DIR", foreign.string()},
        {"more GIO modules", "GIO_EXTRA_MODULES", foreign.string()},
        {"GTK folder", "GTK_PATH", foreign.string()},
        {"GTK modules", "GTK_MODULES", library},
        {"character set converters", "GCONV_PATH", foreign.string()},
        {"OpenSSL configuration", "OPENSSL_CONF", (foreign / "openssl.cnf").string()},
        {"OpenSSL modules", "OPENSSL_MODULES", foreign.string()},
        {"GL drivers", "LIBGL_DRIVERS_PATH", foreign.string()},
        {"proxy modules", "PX_MODULE_PATH", foreign.string()},
    };
    const std::vector<fs::path> copies{foreign / "platforms" / "libqoffscreen.so",
                                       foreign / "libforeign.so"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(marker);
        for (const auto& copy : copies) fs::remove(copy.string() + ".loaded");
        std::map<std::string, std::string> environment{{"TW_TEST_FOREIGN_MARKER", marker.string()}};
        std::vector<std::string> arguments;
        if (c.variable.empty()) {
            arguments = {"-platformpluginpath", c.value};
        } else {
            environment[c.variable] = c.value;
        }
        Subprocess app = start(environment, arguments);
        std::vector<std::string> log;
        EXPECT_TRUE(readUntil(app, "Launched.", log)) << joined(log);

        const std::string maps = readFile("/proc/" + std::to_string(app.pid()) + "/maps");
        EXPECT_EQ(maps.find(foreign.string()), std::string::npos) << maps;
        if (!c.variable.empty()) {
            for (const auto& entry : environmentOf(app.pid())) {
                EXPECT_FALSE(entry.starts_with(c.variable + "=")) << entry;
            }
        }
        // The loader's own variables load their library into whatever starts (the shell that
        // starts the program, the program's first image) before any code of ours runs; the map
        // above shows that it is gone from the program that runs.
        if (!c.loadedBeforeTheProgramRuns) {
            EXPECT_FALSE(fs::exists(marker)) << readFile(marker);
            for (const auto& copy : copies) EXPECT_FALSE(fs::exists(copy.string() + ".loaded"));
        }

        app.signal(SIGTERM);
        while (auto line = app.readLine(30s)) log.push_back(*line);
        EXPECT_EQ(exitCode(app.wait(30s)), 0) << joined(log);
    }
}

// Qt looks for its platform and style plugins in the program's own folder as the application is
// made: the program, lying in a folder others can change, refuses to start beside a folder of
// plugins with a sentence, and runs none of that code.
TEST_F(TidewardenProgramTest, RefusesToStartBesideAFolderOfPlugins) {
    const fs::path plugin = testing::testProgram("libtw_test_foreign_plugin.so");
    const fs::path marker = base.path() / "loaded";
    const fs::path foreign = base.path() / "foreign";
    fs::create_directories(foreign / "platforms");
    fs::copy_file(plugin, foreign / "platforms" / "libqoffscreen.so");
    struct Case {
        std::string name;
        fs::path folder;   // where the program lies
        fs::path planted;  // what lies beside it
        std::string sentence;
    };
    const std::vector<Case> cases{
        {"platform plugins beside", base.path() / "plugins", "platforms",
         "A folder of Qt plugins, " + (base.path() / "plugins" / "platforms").string()},
        {"style plugins beside", base.path() / "styles", "styles",
         "A folder of Qt plugins, " + (base.path() / "styles" / "styles").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = copyOfProgramIn(c.folder);
        const fs::path planted = (c.folder / c.planted).lexically_normal();
        fs::create_directories(planted.parent_path());
        fs::create_directory_symlink(foreign / "platforms", planted);
        Subprocess app = start({{"TW_TEST_FOREIGN_MARKER", marker.string()}}, {}, program);
        std::vector<std::string> log;
        while (auto line = app.readLine(30s)) log.push_back(*line);
        EXPECT_EQ(exitCode(app.wait(30s)), 1) << joined(log);
        EXPECT_NE(lineWith(log, "Tidewarden: " + c.sentence), log.size()) << joined(log);
        EXPECT_FALSE(fs::exists(marker));
    }
}

// The program carries its own configuration of Qt's folders, which Qt reads first and alone: a
// Qt configuration file beside the program, or among its bundle's resources, naming a folder of
// foreign plugins as Qt's, is never read. The program starts as it would without it and runs
// none of that code.
TEST_F(TidewardenProgramTest, StartsBesideAQtConfigurationItNeverReads) {
    const fs::path foreign = base.path() / "foreign";
    fs::create_directories(foreign / "platforms");
    fs::copy_file(testing::testProgram("libtw_test_foreign_plugin.so"),
                  foreign / "platforms" / "libqoffscreen.so");
    const fs::path marker = base.path() / "loaded";
    const fs::path bundle = base.path() / "Tidewarden.app" / "Contents";
    const struct {
        std::string name;
        fs::path folder;   // where the program lies
        fs::path planted;  // the configuration, from there
    } cases[] = {
        {"beside", base.path() / "beside", "qt.conf"},
        {"in the bundle", bundle / "MacOS", "../Resources/qt.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = copyOfProgramIn(c.folder);
        const fs::path planted = (c.folder / c.planted).lexically_normal();
        fs::create_directories(planted.parent_path());
        std::ofstream(planted) << "[Paths]\nPrefix = " << foreign.string()
                               << "\nPlugins = " << foreign.string() << "\n";
        Subprocess app = start({{"TW_TEST_FOREIGN_MARKER", marker.string()}}, {}, program);
        std::vector<std::string> log;
        EXPECT_TRUE(readUntil(app, "Launched.", log)) << joined(log);
        const std::string maps = readFile("/proc/" + std::to_string(app.pid()) + "/maps");
        EXPECT_EQ(maps.find(foreign.string()), std::string::npos) << maps;
        EXPECT_FALSE(fs::exists(marker));
        app.signal(SIGTERM);
        while (auto line = app.readLine(30s)) log.push_back(*line);
        EXPECT_EQ(exitCode(app.wait(30s)), 0) << joined(log);
    }
}

}  // namespace
}  // namespace tw
