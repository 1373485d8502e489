/*
 * Runs Launchd against a real child process inside a temporary Mac file tree and checks a job's
 * life from bootstrap to bootout. Each test writes a property list, bootstraps it, and then drives
 * the job with demand, signals or bootout while reading its status. Two kinds of time are at work:
 * the throttle and the exit timeout follow a manual clock that the tests advance, while process
 * starts, ends and log lines happen in real time and have to be waited for. The fixture's change
 * counter links the two, since Launchd's callback raises it and waitForStatus sleeps on it. A
 * parameterized suite on the same fixture covers the lists that bootstrap must refuse.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "macsim/launchd/Launchd.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/ManualClock.hpp"
#include "platform/xpc/Connection.hpp"
#include "shared/HelperProtocol.hpp"
#include "support/SignedMac.hpp"
#include "support/Subprocess.hpp"

namespace tw::macsim {
namespace {

using namespace std::chrono_literals;
namespace xpc = platform::xpc;

// One string serves as job label, Mach service name and the peer's --service argument, so
// askVersion connects to the same name that status and demand look up.
constexpr const char* kLabel = "app.tidewarden.helper";
// These are paths as the Mac sees them. Launchd and the list take them as they stand; the tests
// put them through platform::macPath before touching the disk themselves.
constexpr const char* kProgram = "/Library/PrivilegedHelperTools/app.tidewarden.helper";
constexpr const char* kPlist = "/Library/LaunchDaemons/app.tidewarden.helper.plist";
constexpr const char* kLog = "/Library/Logs/TidewardenHelper.log";

// The role becomes the first argument after the program and selects how the test peer behaves:
// "helper-server" answers calls, "stubborn" ignores SIGTERM. No ThrottleInterval is written, so
// the tests run with Launchd's own default.
std::string plistText(bool runAtLoad, bool keepAlive, const std::string& role = "helper-server") {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "    <key>Label</key>\n    <string>" << kLabel << "</string>\n"
        << "    <key>ProgramArguments</key>\n    <array><string>" << kProgram << "</string><string>"
        << role << "</string><string>--service</string><string>" << kLabel << "</string></array>\n"
        << "    <key>MachServices</key>\n    <dict><key>" << kLabel << "</key><true/></dict>\n"
        << "    <key>RunAtLoad</key>\n    <" << (runAtLoad ? "true" : "false") << "/>\n"
        << "    <key>KeepAlive</key>\n    <" << (keepAlive ? "true" : "false") << "/>\n"
        << "    <key>StandardErrorPath</key>\n    <string>" << kLog << "</string>\n"
        << "</dict>\n</plist>\n";
    return out.str();
}

// Gives each test its own Mac, clock and Launchd. The change callback captures this fixture, so
// the mutex, the condition variable and the counter must outlive the Launchd object.
class LaunchdTest : public ::testing::Test {
  protected:
    tw::testing::SignedMac mac;
    // Shared with Launchd through its options. It moves only when a test calls advance, which lets
    // a test stop one millisecond short of a deadline.
    std::shared_ptr<platform::dispatch::ManualClock> clock =
        std::make_shared<platform::dispatch::ManualClock>();
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex. Waiters only compare it with a value they saw earlier, so several changes
    // in a row may be handled as one.
    int changes = 0;
    std::unique_ptr<Launchd> launchd;

    void SetUp() override {
        platform::log::setConsoleEnabled(false);
        std::filesystem::create_directories(platform::macPath("/Library/PrivilegedHelperTools"));
        std::filesystem::create_directories(platform::macPath("/Library/LaunchDaemons"));
        std::filesystem::create_directories(platform::macPath("/Library/Logs"));
        // The test peer is placed where the list's ProgramArguments point, so Launchd starts it
        // just as it would start the installed helper.
        std::filesystem::copy_file(tw::testing::testProgram("tw_test_peer"),
                                   platform::macPath(kProgram));
        Launchd::Options options;
        options.clock = clock;
        options.exitTimeout = 5s;
        // The counter is raised under the mutex. Otherwise a change could fall between a waiter's
        // check and its sleep, and the wake-up would be lost.
        options.onChange = [this] {
            std::lock_guard lock(mutex);
            ++changes;
            cv.notify_all();
        };
        launchd = std::make_unique<Launchd>(options);
    }
    void TearDown() override {
        // Launchd goes first, while the members its callback uses still exist and console logging
        // is still off.
        launchd.reset();
        platform::log::setConsoleEnabled(true);
    }

    // The mode is set explicitly because a newly created file's mode depends on the umask, which
    // could turn the 0666 of a refusal case into 0644.
    void writePlist(const std::string& text, mode_t mode = 0644) {
        auto path = platform::macPath(kPlist);
        // The unnamed stream is destroyed at the end of this statement, so the text is written out
        // and the file closed before its mode changes.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }

    // Waits until the job's status satisfies `predicate`, looking again after each change.
    template <class P>
    std::optional<Launchd::JobStatus> waitForStatus(P predicate) {
        // This limit is in real time, because a process ends when the system lets it, whatever the
        // manual clock says.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            int seen;
            {
                std::lock_guard lock(mutex);
                // The counter is read before the status. If a change arrives after the status was
                // taken, changes already differs from seen, the wait below returns at once and the
                // status is read again.
                seen = changes;
            }
            // The mutex is not held here, so a change callback can take it while the status is
            // being read.
            auto last = launchd->status(kLabel);
            if (predicate(last)) return last;
            std::unique_lock lock(mutex);
            // On timeout the last status is returned although it failed the predicate, so callers
            // have to check the result themselves.
            if (!cv.wait_until(lock, deadline, [&] { return changes != seen; })) return last;
        }
    }

    // A log that does not exist yet reads as an empty string, which lets logEventuallyHas poll
    // before the job has written anything.
    std::string log() {
        std::ifstream in(platform::macPath(kLog));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The job writes its line only after its listener is up, so a call can be answered before
    // the line is in the log: look again until it is there or the deadline has passed.
    bool logEventuallyHas(const std::string& line) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (log().find(line) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Returns the version, or "error: " and the reason if the connection fails, or nothing after
    // 10 seconds of silence. Putting the error in the same string makes it show up in the failed
    // comparison.
    std::optional<std::string> askVersion() {
        auto connection = xpc::Connection::create(kLabel, xpc::options::privileged);
        connection->setRemoteObjectInterface(shared::TidewardenHelperProtocol::xpcInterface());
        connection->resume();
        std::mutex m;
        std::condition_variable done;
        std::optional<std::string> answer;
        auto proxy = std::dynamic_pointer_cast<shared::TidewardenHelperProtocol>(
            connection->remoteObjectProxyWithErrorHandler([&](const xpc::ConnectionError& e) {
                std::lock_guard lock(m);
                answer = std::string("error: ") + e.what();
                done.notify_all();
            }));
        proxy->versionWithReply([&](std::string v) {
            std::lock_guard lock(m);
            answer = v;
            done.notify_all();
        });
        std::unique_lock lock(m);
        // The predicate also covers a reply that came before the wait began; a bare wait would
        // sleep through it.
        done.wait_for(lock, 10s, [&] { return answer.has_value(); });
        auto result = answer;
        // The answer is copied under the lock, which is then released so that a handler running
        // during invalidation can take m.
        lock.unlock();
        connection->invalidate();
        return result;
    }
};

TEST_F(LaunchdTest, AKeptAliveJobIsRestartedAfterTheThrottle) {
    writePlist(plistText(true, true));
    launchd->bootstrap(kPlist);
    ASSERT_TRUE(launchd->demand(kLabel, 10s));
    EXPECT_EQ(askVersion(), "1.3.5");
    auto first = launchd->status(kLabel);
    ASSERT_TRUE(first && first->pid);
    EXPECT_EQ(first->runs, 1);
    // Standard error goes to the job's log; the line has to be there before the job is killed.
    const auto served = [](pid_t pid) {
        return "helper-server " + std::to_string(pid) + " serves app.tidewarden.helper";
    };
    EXPECT_TRUE(logEventuallyHas(served(*first->pid))) << log();

    ::kill(*first->pid, SIGKILL);
    // Requiring restartPending as well as a missing pid skips any status taken after the process
    // ended but before its restart was scheduled.
    auto waiting = waitForStatus([](const auto& s) { return s && !s->pid && s->restartPending; });
    ASSERT_TRUE(waiting && waiting->restartPending) << "the job's end was not noticed";
    ASSERT_TRUE(waiting->lastExitStatus.has_value());
    // The value is a raw wait status, so it is read with the wait macros and not compared as an
    // exit code.
    EXPECT_TRUE(WIFSIGNALED(*waiting->lastExitStatus));

    // It crashed right after starting: launchd waits out the throttle before the next start.
    clock->advance(9999ms);
    // The clock has stood still since bootstrap, so 9999 ms is one millisecond short of the
    // ten-second throttle.
    EXPECT_FALSE(launchd->status(kLabel)->pid.has_value());
    // This reaches 10 s exactly. The new pid is expected as soon as advance returns, so the
    // restart has to happen within that call.
    clock->advance(1ms);
    auto second = launchd->status(kLabel);
    ASSERT_TRUE(second && second->pid);
    EXPECT_NE(*second->pid, *first->pid);
    EXPECT_EQ(second->runs, 2);
    // A pid only shows that the process was started; demand waits until its service can be called.
    ASSERT_TRUE(launchd->demand(kLabel, 10s));
    EXPECT_EQ(askVersion(), "1.3.5");

    // The next run appended to the same log, keeping the first run's line.
    EXPECT_TRUE(logEventuallyHas(served(*second->pid))) << log();
    EXPECT_NE(log().find(served(*first->pid)), std::string::npos) << log();
}

TEST_F(LaunchdTest, AJobThatRanLongerThanTheThrottleRestartsAtOnce) {
    writePlist(plistText(true, true));
    launchd->bootstrap(kPlist);
    auto first = launchd->status(kLabel);
    ASSERT_TRUE(first && first->pid);
    // 60 s of run time is well past the ten-second throttle, so the restart after the kill needs
    // no further advance.
    clock->advance(60s);
    ::kill(*first->pid, SIGKILL);
    auto second = waitForStatus([](const auto& s) { return s && s->runs == 2 && s->pid; });
    ASSERT_TRUE(second && second->pid);
    EXPECT_EQ(second->runs, 2);
}

TEST_F(LaunchdTest, BootoutStopsTheJobAndForgetsIt) {
    writePlist(plistText(true, true));
    launchd->bootstrap(kPlist);
    ASSERT_TRUE(launchd->demand(kLabel, 10s));
    pid_t pid = *launchd->status(kLabel)->pid;
    // Unlike beginBootout, this returns only when the job is gone, which is why the next checks do
    // not wait. The clock stands still, so the job has to end by itself and not through the exit
    // timeout.
    launchd->bootout(kLabel);
    EXPECT_EQ(launchd->status(kLabel), std::nullopt);
    // Signal 0 only asks whether the pid exists. A process that ended but was not reaped would
    // still count, so a failure here shows both.
    EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
    try {
        launchd->describe(kLabel);
        FAIL();
    } catch (const LaunchdError& e) {
        EXPECT_EQ(e.status(), LaunchdError::kNotFound);
    }
    EXPECT_THROW(launchd->bootout(kLabel), LaunchdError);
    // For an unknown label demand returns false, while describe and bootout throw.
    EXPECT_FALSE(launchd->demand(kLabel, 100ms));
    // Nothing comes back after the throttle either.
    clock->advance(60s);
    EXPECT_EQ(launchd->status(kLabel), std::nullopt);
}

TEST_F(LaunchdTest, AJobThatIgnoresSigtermIsKilledAfterTheExitTimeout) {
    writePlist(plistText(true, true, "stubborn"));
    launchd->bootstrap(kPlist);
    ASSERT_TRUE(launchd->demand(kLabel, 10s));  // it ignores SIGTERM from here on
    auto running = launchd->status(kLabel);
    ASSERT_TRUE(running && running->pid);
    // The blocking bootout would hold up this thread, which is the one that must advance the clock
    // to the exit timeout.
    launchd->beginBootout(kLabel);
    // SIGTERM is ignored; the job stays until the exit timeout has passed.
    EXPECT_TRUE(launchd->status(kLabel).has_value());
    EXPECT_EQ(::kill(*running->pid, 0), 0);
    // Exactly the exitTimeout set in SetUp. The kill that follows takes effect in real time, so
    // the end is waited for.
    clock->advance(5s);
    auto gone = waitForStatus([](const auto& s) { return !s.has_value(); });
    EXPECT_FALSE(gone.has_value());
    // Being booted out, it is not started again.
    EXPECT_THROW(launchd->beginBootout(kLabel), LaunchdError);
}

TEST_F(LaunchdTest, AJobThatDoesNotRunAtLoadStartsOnDemand) {
    writePlist(plistText(false, false));
    launchd->bootstrap(kPlist);
    EXPECT_FALSE(launchd->status(kLabel)->pid.has_value());
    EXPECT_FALSE(launchd->demand("app.tidewarden.other", 100ms));
    ASSERT_TRUE(launchd->demand(kLabel, 10s));
    auto running = launchd->status(kLabel);
    ASSERT_TRUE(running->pid.has_value());

    // Not kept alive: once it ends it stays down until the next demand.
    ::kill(*running->pid, SIGKILL);
    auto ended = waitForStatus([](const auto& s) { return s && !s->pid; });
    ASSERT_TRUE(ended && !ended->pid);
    EXPECT_FALSE(ended->restartPending);
    ASSERT_TRUE(launchd->demand(kLabel, 10s));
    EXPECT_EQ(launchd->status(kLabel)->runs, 2);
}

// Root runs the program the job names only as the file found on the Mac's disk, never one a
// link there leads to.
TEST_F(LaunchdTest, AJobsProgramReachedThroughALinkIsNotStarted) {
    const std::string elsewhere = "/Users/Shared/app.tidewarden.helper";
    std::filesystem::create_directories(platform::macPath("/Users/Shared"));
    std::filesystem::rename(platform::macPath(kProgram), platform::macPath(elsewhere));
    // The link holds the Mac path of its target, not the host path, just as a link made on that
    // Mac would.
    std::filesystem::create_symlink(elsewhere, platform::macPath(kProgram));
    writePlist(plistText(false, false));
    launchd->bootstrap(kPlist);
    EXPECT_FALSE(launchd->demand(kLabel, 2s));
    auto status = launchd->status(kLabel);
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->pid.has_value());
    // A refused start does not count as a run.
    EXPECT_EQ(status->runs, 0);

    // The program itself in its place starts.
    const auto link = platform::macPath(kProgram, platform::FinalLink::keep);
    std::filesystem::remove(link);
    std::filesystem::rename(platform::macPath(elsewhere), link);
    // The list is not bootstrapped again: the loaded job looks at its program anew on each demand.
    EXPECT_TRUE(launchd->demand(kLabel, 10s));
}

TEST_F(LaunchdTest, DescribeShowsTheJob) {
    writePlist(plistText(true, true));
    launchd->bootstrap(kPlist);
    // RunAtLoad starts the process during bootstrap, so the pid is there without a demand.
    auto pid = *launchd->status(kLabel)->pid;
    auto text = launchd->describe(kLabel);
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("system/app.tidewarden.helper = {\n\tstate = running\n", 0), 0u) << text;
    EXPECT_NE(text.find("\tpid = " + std::to_string(pid) + "\n"), std::string::npos);
    EXPECT_NE(text.find("\t\t\"app.tidewarden.helper\"\n"), std::string::npos);
}

struct RefusedCase {
    std::string name;
    std::optional<std::string> text;  // none: no file
    mode_t mode;
    int status;           // what launchctl exits with
    bool linked = false;  // the list is a link to a file elsewhere on the Mac's disk
};
// GoogleTest finds this through the parameter's namespace and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

// Inherits the whole fixture, so each refused list meets a fresh Launchd with nothing loaded.
class BootstrapRefusalTest : public LaunchdTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BootstrapRefusalTest, ReportsTheStatusLaunchctlExitsWith) {
    const auto& c = GetParam();
    if (c.text) writePlist(*c.text, c.mode);
    if (c.linked) {
        const auto elsewhere = platform::macPath("/Users/Shared/app.tidewarden.helper.plist");
        std::filesystem::create_directories(elsewhere.parent_path());
        std::filesystem::rename(platform::macPath(kPlist), elsewhere);
        std::filesystem::create_symlink("/Users/Shared/app.tidewarden.helper.plist",
                                        platform::macPath(kPlist));
    }
    try {
        launchd->bootstrap(kPlist);
        FAIL() << "accepted";
    } catch (const LaunchdError& e) {
        EXPECT_EQ(e.status(), c.status) << e.what();
    }
    // A refusal must leave nothing behind, not even a job without a process.
    EXPECT_TRUE(launchd->jobs().empty());
}

// The last two cases use a list that is valid in itself, so only the mode 0666 or the link can
// cause the refusal. The names become part of the test names and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BootstrapRefusalTest,
                         ::testing::Values(RefusedCase{.name = "no_file",
                                                       .text = std::nullopt,
                                                       .mode = 0644,
                                                       .status = LaunchdError::kBadPropertyList},
                                           RefusedCase{.name = "not_a_list",
                                                       .text = std::string("Label=x"),
                                                       .mode = 0644,
                                                       .status = LaunchdError::kBadPropertyList},
                                           RefusedCase{.name = "writable_by_others",
                                                       .text = plistText(true, true),
                                                       .mode = 0666,
                                                       .status = LaunchdError::kBadPropertyList},
                                           RefusedCase{.name = "a_link",
                                                       .text = plistText(true, true),
                                                       .mode = 0644,
                                                       .status = LaunchdError::kBadPropertyList,
                                                       .linked = true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(LaunchdTest, ALoadedJobCannotBeLoadedTwice) {
    writePlist(plistText(false, false));
    launchd->bootstrap(kPlist);
    try {
        launchd->bootstrap(kPlist);
        FAIL();
    } catch (const LaunchdError& e) {
        EXPECT_EQ(e.status(), LaunchdError::kAlreadyLoaded);
        EXPECT_STREQ(e.what(), "The service app.tidewarden.helper is already loaded");
    }
    // The refused second load leaves the first job in place and adds no other.
    EXPECT_EQ(launchd->jobs().size(), 1u);
}

}  // namespace
}  // namespace tw::macsim
