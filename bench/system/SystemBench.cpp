// What the running system costs, process by process, against the least a Qt tray program costs,
// measured in the same run. A simulated Mac is laid out in a temporary folder with a user's
// session on it (the same layout the whole-system tests use), its daemon runs, the helper is
// installed and loaded by the Mac's launchd, and the real Tidewarden runs from its signed bundle:
// offscreen, and where Xvfb, xdotool and trayer exist also on a virtual display with a tray.
//
//   tw_system_bench [--seconds N] [--warmup N] [--speeds 1,60] [--launches N] [--requests N]
//                   [--extra-processes N] [--with-polling] [--knocks N] [--soak-seconds N]
//                   [--soak-speed S] [--ways W,...] [--rows R,...]
//                   [states] [start] [helper] [refused] [soak]
//
// states  For each way of showing (offscreen, display) and each speed of the Mac: the CPU share of
//         one core each process used over the window (from the kernel's per-thread run times),
//         its resident memory and its thread count, idle with no window, with the popover open
//         (on the display, where the tray is) and with the dashboard open on the overview; each
//         against the reference tray program (bench/system/ReferenceTray.cpp) in the same state.
//         Idle is measured once more with 2000 more sleeping processes on the machine (or as many
//         as --extra-processes says; 0 leaves the rows out): what the application's looks at the
//         process list cost grows with them; again with those and a short process started
//         twice a second, as an ordinary desktop starts them; and again with those and 100 new
//         processes a second, as a build starts them (most end at once, some live for seconds).
//         Then idle, the popover and the dashboard once more beside a busy machine, from a new
//         start of the application: every other core kept busy by a process that computes, and
//         100 new processes a second.
//         Each row says how busy the machine was (its load average at the start and the end of
//         the window, the processes started on it a second) and each process's wake-ups a second
//         (the times its threads were put on a CPU).
//         A closing table puts every speed's row of the application beside the others, each with
//         its ratio to the reference, against the goal of its state: idle (with the extra
//         processes, the new ones and beside a busy machine too) 0.2 % at 1x and 2 % at any other
//         speed, the popover 3 %, the dashboard 5 %; then the wake-ups against the reference's,
//         and the machine during each row.
//         --ways offscreen,display and --rows idle,processes,churn,starts,popover,dashboard,
//         busy-idle,busy-popover,busy-dashboard measure only the ways and rows named (all by
//         default), each as it is measured in the whole run.
// start   The time from starting the program to its first window and to its item in the tray,
//         median of several launches (15 unless --launches says, each on a settled machine),
//         against the reference's; beside it the median of each launch's ratio to the reference
//         launched just before it, and the spread of both.
//         The moments come from the display's own map events; --with-polling also finds them
//         in the same launches by polling with xdotool, as this benchmark used to, and prints
//         those rows beside them.
// helper  `setChargingInhibited:` and a heartbeat through the application's HelperClient on the
//         Qt event loop, in a program signed as the application, to the helper daemon and the
//         Mac's daemon, each in its own process; beside bare cross-process round trips (two for
//         the hardware request, one for the heartbeat); unpinned and pinned to one and two CPUs.
//         First as one user runs everything (`make run` as one user). Run as root, each is
//         measured once more in the Mac's layout ("sealed"): the program installed sealed (root's,
//         set-group-id, so that it starts in the kernel's secure execution) and started by an
//         ordinary user, the helper and the Mac's daemon as root; the helper judges its messages
//         by the lighter second line.
// refused The helper's CPU, as a share of one core, while an application it refuses knocks N
//         times (150 unless --knocks says), five times a second as a refused application once
//         did: each knock a program signed by another team that asks for the version through
//         HelperClient, as the application's first request does. Beside it, in the same run, the
//         same knocks each from a copy of the program of its own (so every check reads and hashes
//         an executable it has not seen), and the helper idle over the same time. Run as root,
//         also 8 processes of another user (nobody) knocking back to back for 15 s, each from an
//         unsigned 255 MB executable of its own that looks new at every knock: once as 8 processes
//         that knock again and again, once with a new process for every knock. Each row shows the
//         helper's share of a core beside the idle helper's, and its ratio to it.
// soak    The dashboard open on the overview for ten minutes (--soak-seconds) with the Mac at 60x
//         (--soak-speed): the application's resident memory every second beside the reference's,
//         its peak, and where it grew (by kind of mapping, at the start, the peak and the end).
//         Only when named: it is long.
// Without a section name every section but the soak runs. TW_BENCH_SECONDS sets the window as
// --seconds does.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../BareFrames.hpp"
#include "../SleepingProcesses.hpp"
#include "MacDesktop.hpp"
#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "Tidewarden/model/prefs/Store.hpp"
#include "VirtualDisplay.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/log/Log.hpp"
#include "platform/security/Certificate.hpp"
#include "platform/security/CodeSignature.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "shared/HelperConstants.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tw::testing::MacDesktop;
using tw::testing::ScreenUser;
using tw::testing::ScreenWindow;
using tw::testing::Subprocess;
using tw::testing::VirtualDisplay;
using Clock = std::chrono::steady_clock;

const char* const kTrayer = "/usr/bin/trayer";

struct Settings {
    int seconds = 60;
    int warmup = 10;
    std::vector<std::string> speeds{"1", "60"};
    int launches = 15;
    int requests = 5000;
    int knocks = 150;
    int extraProcesses = 2000;
    bool withPolling = false;
    std::set<std::string> sections;
    // The soak: how long the dashboard stays open, and at which speed of the Mac.
    int soakSeconds = 600;
    std::string soakSpeed = "60";
    // The states section's ways of showing and rows; all when empty.
    std::set<std::string> ways;
    std::set<std::string> rows;
    bool measures(const std::set<std::string>& named, const std::string& what) const {
        return named.empty() || named.count(what) != 0;
    }
};

fs::path benchProgram(const std::string& name) {
    return tw::testing::buildProgram("bench/system/" + name);
}

// ---- What a process costs, from /proc -------------------------------------------------------

// What every thread the process has now has had of the CPUs: nanoseconds on a CPU and how many
// times it was put on one (the first and third fields of each thread's schedstat). The runs are
// its wake-ups, near enough: an idle thread runs once for each time it is woken.
struct CpuUse {
    std::uint64_t nanoseconds = 0;
    std::uint64_t runs = 0;
};

std::optional<CpuUse> cpuUse(pid_t pid) {
    std::error_code error;
    fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return std::nullopt;
    CpuUse total;
    for (const auto& task : tasks) {
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t ns = 0, waited = 0, runs = 0;
        if (in >> ns >> waited >> runs) {
            total.nanoseconds += ns;
            total.runs += runs;
        }
    }
    return total;
}

std::optional<std::uint64_t> cpuNanoseconds(pid_t pid) {
    if (auto use = cpuUse(pid)) return use->nanoseconds;
    return std::nullopt;
}

// How many processes the machine has started since it booted (the "processes" line of
// /proc/stat).
std::uint64_t processesStarted() {
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("processes ")) return std::strtoull(line.c_str() + 10, nullptr, 10);
    }
    return 0;
}

int threadCount(pid_t pid) {
    std::error_code error;
    int count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

double residentMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// Where a process's resident memory lies, in KiB by kind of mapping (from /proc/PID/smaps): its
// own program file, Qt's libraries, the other libraries, font files, the heap and anonymous
// memory (malloc's arenas and large blocks, thread stacks), and other files.
std::map<std::string, long> residentByKind(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    const std::string program = fs::read_symlink(proc + "/exe", error).string();
    std::ifstream in(proc + "/smaps");
    std::map<std::string, long> kinds;
    std::string kind;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Rss:")) {
            kinds[kind] += std::atol(line.c_str() + 4);
            continue;
        }
        // A mapping's first line: address range, permissions, offset, device, inode, name.
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, name;
        if (!(fields >> range >> permissions >> offset >> device >> inode)) continue;
        if (range.find('-') == std::string::npos) continue;
        std::getline(fields >> std::ws, name);
        if (name.empty() || name.starts_with("[stack") || name == "[anon]") {
            kind = "anonymous";
        } else if (name == "[heap]") {
            kind = "heap";
        } else if (!program.empty() && name == program) {
            kind = "program";
        } else if (name.find("/libQt6") != std::string::npos) {
            kind = "Qt libraries";
        } else if (name.find(".so") != std::string::npos) {
            kind = "other libraries";
        } else if (name.find("/fonts/") != std::string::npos) {
            kind = "fonts";
        } else {
            kind = "other";
        }
    }
    return kinds;
}

std::vector<std::string> commandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
    return argv;
}

// The first process whose command line `matches`, none when there is none.
std::optional<pid_t> findProcess(
    const std::function<bool(const std::vector<std::string>&)>& matches) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::atoi(name.c_str());
        if (matches(commandLine(pid))) return pid;
    }
    return std::nullopt;
}

std::optional<pid_t> helperProcess(const MacDesktop& desktop) {
    std::error_code error;
    const fs::path program = fs::weakly_canonical(
        desktop.root() / std::string(tw::shared::HelperConstants::helperPath).substr(1), error);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        if (fs::read_symlink(entry.path() / "exe", unreadable) == program)
            return std::atoi(name.c_str());
    }
    return std::nullopt;
}

std::optional<pid_t> macDaemonProcess(const MacDesktop& desktop) {
    const std::string root = desktop.root().string();
    return findProcess([&](const std::vector<std::string>& argv) {
        return argv.size() >= 4 && argv[1] == "daemon" && argv[2] == "--root" && argv[3] == root;
    });
}

struct Watched {
    std::string name;
    pid_t pid;
};

struct Figure {
    std::string name;
    double cpuPercent = 0;
    double wakesPerSecond = 0;
    double rssMiB = 0;
    int threads = 0;
    std::map<std::string, long> residentKiB;
};

// How busy the machine was over a window: its load average at the start and at the end, and the
// processes started on it per second.
struct Machine {
    double loadBefore = 0;
    double loadAfter = 0;
    double startsPerSecond = 0;
};

struct Measured {
    std::vector<Figure> figures;
    Machine machine;
};

// Each process's share of one core over `window`, and its memory and threads at the end.
Measured measure(const std::vector<Watched>& processes, std::chrono::seconds window) {
    Measured measured;
    measured.machine.loadBefore = tw::bench::loadAverage();
    const std::uint64_t startsBefore = processesStarted();
    std::vector<std::optional<CpuUse>> before;
    for (const auto& p : processes) before.push_back(cpuUse(p.pid));
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const double elapsedNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    for (std::size_t i = 0; i < processes.size(); ++i) {
        const auto after = cpuUse(processes[i].pid);
        Figure f;
        f.name = processes[i].name;
        if (before[i] && after) {
            f.cpuPercent = double(after->nanoseconds - before[i]->nanoseconds) / elapsedNs * 100.0;
            f.wakesPerSecond = double(after->runs - before[i]->runs) / elapsedNs * 1e9;
        }
        f.rssMiB = residentMiB(processes[i].pid);
        f.threads = threadCount(processes[i].pid);
        f.residentKiB = residentByKind(processes[i].pid);
        measured.figures.push_back(f);
    }
    measured.machine.loadAfter = tw::bench::loadAverage();
    measured.machine.startsPerSecond = double(processesStarted() - startsBefore) / elapsedNs * 1e9;
    return measured;
}

std::string ratio(double value, double reference) {
    if (reference <= 0) return "-";
    char text[32];
    const double r = value / reference;
    std::snprintf(text, sizeof text, r >= 100 ? "%.0fx" : r >= 10 ? "%.1fx" : "%.2fx", r);
    return text;
}

// The figures of one state; the reference's row is the last and every ratio is to it.
void print(const std::string& title, const Measured& measured) {
    const auto& figures = measured.figures;
    const Figure& reference = figures.back();
    std::printf("\n== %s\n", title.c_str());
    std::printf(
        "  machine: load average %.2f at the start, %.2f at the end; %.0f processes "
        "started a second\n",
        measured.machine.loadBefore, measured.machine.loadAfter, measured.machine.startsPerSecond);
    std::printf("  %-22s %9s %9s %9s %8s %9s %8s\n", "process", "CPU %", "x ref", "wakes/s",
                "threads", "RSS MiB", "x ref");
    for (const auto& f : figures) {
        std::printf("  %-22s %9.3f %9s %9.1f %8d %9.1f %8s\n", f.name.c_str(), f.cpuPercent,
                    ratio(f.cpuPercent, reference.cpuPercent).c_str(), f.wakesPerSecond, f.threads,
                    f.rssMiB, ratio(f.rssMiB, reference.rssMiB).c_str());
    }
    // Where the application's memory lies against the reference's.
    const Figure& application = figures.front();
    std::printf("  %-22s %9s %9s %8s\n", "resident MiB by kind", application.name.c_str(),
                reference.name.c_str(), "x ref");
    std::set<std::string> kinds;
    for (const auto* f : {&application, &reference}) {
        for (const auto& [kind, kib] : f->residentKiB) kinds.insert(kind);
    }
    for (const auto& kind : kinds) {
        const auto in = [&](const Figure& f) {
            auto it = f.residentKiB.find(kind);
            return it == f.residentKiB.end() ? 0.0 : double(it->second) / 1024.0;
        };
        std::printf("    %-20s %9.1f %9.1f %8s\n", kind.c_str(), in(application), in(reference),
                    ratio(in(application), in(reference)).c_str());
    }
    std::fflush(stdout);
}

using tw::bench::SleepingProcesses;

// Processes started at a steady pace, each living a while and reaped when it ends: as an
// ordinary desktop starts them (a prompt's helpers, a timer's jobs: a short one twice a second),
// or as a build does (a hundred a second: shells and tools that end at once, compilers that run
// for seconds). Each is a program of its own (/bin/true, or /bin/sleep for one that lives on), so
// that the process table sees what a build makes: a new id, a new program, a process that may
// outlive the next look. The pace is kept without catching up: a start that falls late is not
// followed by others at once. Ends with the object, killing what still runs.
class ProcessChurn {
  public:
    // `lifetimes` in turn, one per start: how long each process lives (zero: it ends at once).
    ProcessChurn(int perSecond, std::vector<std::chrono::milliseconds> lifetimes)
        : every_(std::chrono::microseconds(1'000'000 / std::max(perSecond, 1))),
          lifetimes_(std::move(lifetimes)),
          thread_([this] { run(); }) {}
    ~ProcessChurn() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    ProcessChurn(const ProcessChurn&) = delete;
    ProcessChurn& operator=(const ProcessChurn&) = delete;

    // A short process twice a second.
    static std::unique_ptr<ProcessChurn> desktop() {
        return std::make_unique<ProcessChurn>(2, std::vector<std::chrono::milliseconds>{0ms});
    }
    // A hundred a second: most end at once, some live half a second, some seconds.
    static std::unique_ptr<ProcessChurn> build() {
        return std::make_unique<ProcessChurn>(
            kBuildPerSecond, std::vector<std::chrono::milliseconds>{0ms, 0ms, 0ms, 0ms, 0ms, 0ms,
                                                                    500ms, 500ms, 2000ms, 5000ms});
    }
    static constexpr int kBuildPerSecond = 100;

  private:
    void run() {
        std::vector<pid_t> living;
        std::size_t turn = 0;
        auto next = Clock::now();
        std::unique_lock lock(mutex_);
        while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
            next += every_;
            if (next < Clock::now()) next = Clock::now() + every_;
            lock.unlock();
            std::erase_if(living, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
            const auto lifetime = lifetimes_[turn++ % lifetimes_.size()];
            if (auto pid = start(lifetime)) living.push_back(*pid);
            lock.lock();
        }
        lock.unlock();
        for (pid_t pid : living) ::kill(pid, SIGKILL);
        for (pid_t pid : living) ::waitpid(pid, nullptr, 0);
    }

    static std::optional<pid_t> start(std::chrono::milliseconds lifetime) {
        std::string seconds = std::to_string(double(lifetime.count()) / 1000.0);
        char truePath[] = "/bin/true";
        char sleepPath[] = "/bin/sleep";
        char* trueArgv[] = {truePath, nullptr};
        char* sleepArgv[] = {sleepPath, seconds.data(), nullptr};
        const bool ends = lifetime.count() == 0;
        pid_t pid = 0;
        if (::posix_spawn(&pid, ends ? truePath : sleepPath, nullptr, nullptr,
                          ends ? trueArgv : sleepArgv, environ) != 0)
            return std::nullopt;
        return pid;
    }

    const std::chrono::microseconds every_;
    const std::vector<std::chrono::milliseconds> lifetimes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Every other core of the machine kept busy, as a build keeps a machine busy: processes that
// only compute, at the ordinary priority, ended with the object (or with the benchmark).
class BusyCores {
  public:
    BusyCores() {
        const int count = std::max(1, int(std::thread::hardware_concurrency()) / 2);
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid < 0) throw std::runtime_error("Could not start the busy processes.");
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile std::uint64_t n = 0;
                for (;;) n = n + 1;
            }
            pids_.push_back(pid);
        }
    }
    ~BusyCores() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    int count() const { return int(pids_.size()); }

  private:
    std::vector<pid_t> pids_;
};

// A busy machine: every other core kept busy and processes started as a build starts them.
struct BusyMachine {
    BusyCores cores;
    std::unique_ptr<ProcessChurn> churn = ProcessChurn::build();
};

// ---- Programs on the session ------------------------------------------------------------------

// A program whose output goes to a log file (a pipe nobody reads would stall a chatty one).
std::unique_ptr<Subprocess> startLogged(const std::vector<std::string>& argv, const fs::path& log,
                                        std::map<std::string, std::string> environment) {
    std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$@\" >>\"$0\" 2>&1", log.string()};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return std::make_unique<Subprocess>(shell, std::move(environment));
}

// Waits until `log` holds a line with `fragment` written after `from` bytes.
bool awaitLogLine(const fs::path& log, std::uintmax_t from, const std::string& fragment,
                  std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        std::ifstream in(log);
        in.seekg(std::streamoff(from));
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find(fragment) != std::string::npos) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::uintmax_t sizeOf(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : size;
}

void stop(std::unique_ptr<Subprocess>& process) {
    if (!process) return;
    process->signal(SIGTERM);
    if (!process->wait(60s)) {
        process->signal(SIGKILL);
        process->wait(10s);
    }
    process.reset();
}

// The application's preferences as a returning user has them: the guide done, and the dashboard
// shown at start or not.
void storePreferences(const MacDesktop& desktop, bool showOnStartup) {
    tw::platform::defaults::FileUserDefaults defaults(
        std::string(tw::shared::HelperConstants::appBundleIdentifier), desktop.home() / ".config");
    tw::model::Store store(defaults);
    tw::model::AppPreferences preferences;
    preferences.onboardingCompleted = true;
    preferences.showOnStartup = showOnStartup;
    store.savePreferences(preferences, tw::model::PreferenceKey::preferences);
}

// A virtual display with a tray on it, and the user at it.
struct TrayDisplay {
    VirtualDisplay display;
    std::map<std::string, std::string> environment;
    std::unique_ptr<ScreenUser> user;
    std::unique_ptr<Subprocess> tray;

    explicit TrayDisplay(const MacDesktop& desktop) {
        environment = desktop.environment();
        environment["DISPLAY"] = display.name();
        environment["QT_QPA_PLATFORM"] = "xcb";
        environment["WAYLAND_DISPLAY"] = "";
        user = std::make_unique<ScreenUser>(environment, desktop.base(), "bench");
        tray = std::make_unique<Subprocess>(
            std::vector<std::string>{kTrayer, "--edge", "top", "--align", "right", "--widthtype",
                                     "request", "--height", "32", "--transparent", "false"},
            environment);
        if (!user->window("panel", 30s)) throw std::runtime_error("The tray did not show up.");
    }

    // The program's item in the tray: a small window of its class.
    std::optional<ScreenWindow> trayItem(const std::string& windowClass) const {
        for (const auto& w : user->windowsOfClass(windowClass)) {
            if (w.width > 0 && w.width <= 64 && w.height <= 64) return w;
        }
        return std::nullopt;
    }
    // A window of its class of at least panel size.
    std::vector<ScreenWindow> bigWindows(const std::string& windowClass) const {
        std::vector<ScreenWindow> found;
        for (const auto& w : user->windowsOfClass(windowClass)) {
            if (w.width >= 200 && w.height >= 100) found.push_back(w);
        }
        return found;
    }
    template <class Pred>
    bool await(Pred done, std::chrono::seconds timeout) const {
        const auto deadline = Clock::now() + timeout;
        do {
            if (done()) return true;
        } while (Clock::now() < deadline);
        return false;
    }
};

bool canUseDisplay() {
    return tw::testing::canRunVirtualDisplay() && fs::exists(kTrayer);
}

// ---- states ---------------------------------------------------------------------------------

// The application's row of one state against the reference's, kept for the closing table that
// puts each speed of the Mac beside the others.
struct StateRow {
    std::string way;    // offscreen, display
    std::string state;  // idle, popover, dashboard
    std::string speed;
    Figure application;
    Figure reference;
    Machine machine;
};

// What the application's open views may cost, in percent of one core, at any speed of the Mac.
// The goals hold with thousands of processes on the machine, with processes starting as a build
// starts them, and beside a busy machine as well: what the application's looks at the process list
// cost must not grow past them, nor what it does because the machine is busy.
std::optional<double> stateGoal(const std::string& state, const std::string& speed) {
    if (state.starts_with("popover open")) return 3.0;
    if (state.starts_with("dashboard open")) return 5.0;
    if (state.starts_with("idle")) return speed == "1" ? 0.2 : 2.0;
    return std::nullopt;
}

class StatesRun {
  public:
    StatesRun(const Settings& settings, MacDesktop& desktop, TrayDisplay* display,
              std::vector<StateRow>& rows)
        : settings_(settings), desktop_(desktop), display_(display), rows_(rows) {}

    void run(const std::string& speed) {
        const std::string how = display_ ? "on a virtual display with a tray" : "offscreen";
        where_ = how + ", Mac at " + speed + "x";
        speed_ = speed;
        if (desktop_.macsim({"speed", speed}) != 0)
            throw std::runtime_error("The Mac's speed could not be set to " + speed + ".");
        storePreferences(desktop_, false);
        const auto row = [&](const std::string& name) {
            return settings_.measures(settings_.rows, name);
        };

        startApplication();
        const bool processes =
            settings_.extraProcesses > 0 && (row("processes") || row("churn") || row("starts"));
        if (row("idle") || processes) {
            startReference(false);
            settle(settings_.warmup);
        }
        if (row("idle")) measureState("idle", "idle, no window");
        if (processes) {
            const std::string extra = std::to_string(settings_.extraProcesses);
            SleepingProcesses sleeping(settings_.extraProcesses);
            // The application reads a process once, at its first look after the process started,
            // and looks at least every 15 s: what is measured is after that.
            settle(std::max(settings_.warmup, 20));
            if (row("processes")) {
                measureState("idle, +" + extra + " processes",
                             "idle, no window, with " + extra + " more sleeping processes");
            }
            if (row("churn")) {
                // The same with the churn of an ordinary desktop: what the application looks at
                // must not be walked again for every process that comes and goes.
                auto churn = ProcessChurn::desktop();
                settle(std::min(settings_.warmup, 5));
                measureState("idle, +" + extra + " processes, churn",
                             "idle, no window, with " + extra +
                                 " more sleeping processes and a short process started twice a "
                                 "second");
            }
            if (row("starts")) {
                // And with the processes a build starts: what a look costs must not grow with
                // every process that started since the last one.
                auto churn = ProcessChurn::build();
                settle(std::min(settings_.warmup, 5));
                const std::string pace = std::to_string(ProcessChurn::kBuildPerSecond);
                measureState("idle, +" + extra + " processes, " + pace + " new/s",
                             "idle, no window, with " + extra + " more sleeping processes and " +
                                 pace +
                                 " new processes a second (most end at once, some live "
                                 "for seconds)");
            }
        }
        stop(reference_);
        if (row("popover")) measurePopover("");
        if (row("dashboard")) measureDashboard("");
        stop(application_);

        if (!row("busy-idle") && !row("busy-popover") && !row("busy-dashboard")) return;
        // The same beside a busy machine, from a new start of the application: what the
        // application does must not grow because other programs keep the machine busy.
        std::optional<BusyMachine> busy(std::in_place);
        const std::string beside = ", beside a busy machine";
        std::printf(
            "\n(the busy machine: %d processes computing, on every other core, and %d new "
            "processes a second)\n",
            busy->cores.count(), ProcessChurn::kBuildPerSecond);
        startApplication();
        if (row("busy-idle")) {
            startReference(false);
            settle(settings_.warmup);
            measureState("idle" + beside, "idle, no window" + beside);
            stop(reference_);
        }
        if (row("busy-popover")) measurePopover(beside);
        if (row("busy-dashboard")) measureDashboard(beside);
        stop(application_);
    }

    // The dashboard open on the overview for `seconds` at `speed`: the application's resident
    // memory every second against the reference's, its peak, and where the memory grew from the
    // start to the peak and to the end.
    void soak(const std::string& speed, int seconds) {
        const std::string how = display_ ? "on a virtual display with a tray" : "offscreen";
        if (desktop_.macsim({"speed", speed}) != 0)
            throw std::runtime_error("The Mac's speed could not be set to " + speed + ".");
        storePreferences(desktop_, false);
        startApplication();
        if (!openDashboard()) {
            std::printf("\n== %s: the dashboard did not open; not measured\n", how.c_str());
            stop(application_);
            return;
        }
        startReference(true);
        settle(std::min(settings_.warmup, 5));
        const pid_t app = application_->pid(), ref = reference_->pid();
        std::printf("\n== Dashboard open on the overview, %s, Mac at %sx, %d s\n", how.c_str(),
                    speed.c_str(), seconds);
        std::printf("  %8s %14s %14s %14s %8s\n", "seconds", "Tidewarden MiB", "peak MiB",
                    "reference MiB", "x ref");
        const auto startKinds = residentByKind(app);
        const double startRss = residentMiB(app);
        double peak = startRss, peakAt = 0, referencePeak = residentMiB(ref);
        auto peakKinds = startKinds;
        const auto cpuBefore = cpuNanoseconds(app);
        const auto begin = Clock::now();
        for (int second = 1; second <= seconds; ++second) {
            std::this_thread::sleep_until(begin + std::chrono::seconds(second));
            const double rss = residentMiB(app);
            referencePeak = std::max(referencePeak, residentMiB(ref));
            if (rss > peak) {
                peak = rss;
                peakAt = second;
                peakKinds = residentByKind(app);
            }
            if (second % 60 == 0 || second == seconds) {
                std::printf("  %8d %14.1f %14.1f %14.1f %8s\n", second, rss, peak, residentMiB(ref),
                            ratio(rss, residentMiB(ref)).c_str());
                std::fflush(stdout);
            }
        }
        const auto cpuAfter = cpuNanoseconds(app);
        const double elapsedNs =
            std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
        const auto endKinds = residentByKind(app);
        const double endRss = residentMiB(app);
        std::printf(
            "  start %.1f MiB, peak %.1f MiB at %.0f s (x ref peak %s, reference peak "
            "%.1f MiB), end %.1f MiB; CPU %.3f %% of one core\n",
            startRss, peak, peakAt, ratio(peak, referencePeak).c_str(), referencePeak, endRss,
            cpuBefore && cpuAfter ? double(*cpuAfter - *cpuBefore) / elapsedNs * 100.0 : 0.0);
        std::printf("  %-22s %9s %9s %9s\n", "resident MiB by kind", "start", "peak", "end");
        std::set<std::string> kinds;
        using Kinds = std::map<std::string, long>;
        for (const Kinds& k : std::vector<Kinds>{startKinds, peakKinds, endKinds}) {
            for (const auto& [kind, kib] : k) kinds.insert(kind);
        }
        const auto in = [](const std::map<std::string, long>& k, const std::string& kind) {
            auto it = k.find(kind);
            return it == k.end() ? 0.0 : double(it->second) / 1024.0;
        };
        for (const auto& kind : kinds) {
            std::printf("    %-20s %9.1f %9.1f %9.1f\n", kind.c_str(), in(startKinds, kind),
                        in(peakKinds, kind), in(endKinds, kind));
        }
        std::fflush(stdout);
        stop(reference_);
        stop(application_);
    }

  private:
    std::map<std::string, std::string> environment() const {
        return display_ ? display_->environment : desktop_.environment();
    }

    const Measured& keep(const std::string& state, const std::string& speed,
                         const Measured& measured) {
        rows_.push_back({display_ ? "display" : "offscreen", state, speed, measured.figures.front(),
                         measured.figures.back(), measured.machine});
        return measured;
    }

    static void settle(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

    // Measures the state named `state` in the closing table, titled `title`, over the window.
    void measureState(const std::string& state, const std::string& title) {
        print(where_ + ", " + title + ", " + std::to_string(settings_.seconds) + " s",
              keep(state, speed_, measure(watched(), std::chrono::seconds(settings_.seconds))));
    }

    // With the popover open (on the display only, where the tray is), then closed again.
    void measurePopover(const std::string& beside) {
        if (!display_) return;
        if (!openPopover()) {
            std::printf("\n== %s, popover open%s: the popover did not open; not measured\n",
                        where_.c_str(), beside.c_str());
            return;
        }
        startReference(true);
        settle(std::min(settings_.warmup, 5));
        measureState("popover open" + beside, "popover open" + beside);
        stop(reference_);
        closePopover();
    }

    // With the dashboard open on the overview; it stays open.
    void measureDashboard(const std::string& beside) {
        if (!openDashboard()) {
            std::printf("\n== %s, dashboard open%s: the dashboard did not open; not measured\n",
                        where_.c_str(), beside.c_str());
            return;
        }
        startReference(true);
        settle(std::min(settings_.warmup, 5));
        measureState("dashboard open" + beside, "dashboard open on the overview" + beside);
        stop(reference_);
    }

    void startApplication() {
        const auto from = sizeOf(log());
        application_ = startLogged({desktop_.executable().string()}, log(), environment());
        if (!awaitLogLine(log(), from, "Launched.", 60s))
            throw std::runtime_error("Tidewarden did not launch; what it wrote:\n" +
                                     tw::testing::readFile(log()));
        if (display_ && !display_->await([&] { return display_->trayItem("Tidewarden"); }, 60s))
            throw std::runtime_error("Tidewarden's item did not show in the tray.");
    }

    void startReference(bool window) {
        const fs::path referenceLog = desktop_.base() / "reference.log";
        const auto from = sizeOf(referenceLog);
        std::vector<std::string> argv{benchProgram("tw_system_reference").string()};
        if (window) argv.push_back("--window");
        reference_ = startLogged(argv, referenceLog, environment());
        if (!awaitLogLine(referenceLog, from, "Ready.", 60s))
            throw std::runtime_error("The reference program did not start.");
        if (display_ && !display_->await([&] { return display_->trayItem("BareTray"); }, 60s))
            throw std::runtime_error("The reference program's item did not show in the tray.");
    }

    std::vector<Watched> watched() const {
        std::vector<Watched> processes{{"Tidewarden", application_->pid()}};
        if (auto pid = helperProcess(desktop_)) processes.push_back({"helper", *pid});
        if (auto pid = macDaemonProcess(desktop_)) processes.push_back({"Mac daemon", *pid});
        if (display_) processes.push_back({"Xvfb", display_->display.pid()});
        processes.push_back({"reference", reference_->pid()});
        return processes;
    }

    bool openPopover() {
        auto item = display_->trayItem("Tidewarden");
        if (!item) return false;
        before_ = display_->bigWindows("Tidewarden");
        display_->user->click(item->middle());
        return display_->await([&] { return newWindow().has_value(); }, 30s);
    }

    void closePopover() {
        if (auto item = display_->trayItem("Tidewarden")) display_->user->click(item->middle());
        display_->await([&] { return !newWindow().has_value(); }, 30s);
    }

    std::optional<ScreenWindow> newWindow() const {
        for (const auto& w : display_->bigWindows("Tidewarden")) {
            const bool isNew = std::none_of(before_.begin(), before_.end(),
                                            [&](const auto& b) { return b.id == w.id; });
            if (isNew) return w;
        }
        return std::nullopt;
    }

    // A second launch hands its link to the running application, as the desktop does with a
    // "tidewarden://dashboard" link.
    bool openDashboard() {
        if (display_) before_ = display_->bigWindows("Tidewarden");
        Subprocess second({desktop_.executable().string(), "tidewarden://dashboard"},
                          environment());
        while (second.readLine(60s)) {
        }
        if (tw::testing::exitCode(second.wait(60s)) != 0) return false;
        if (!display_) return true;
        return display_->await([&] { return newWindow().has_value(); }, 30s);
    }

    fs::path log() const { return desktop_.base() / "tidewarden.log"; }

    const Settings& settings_;
    MacDesktop& desktop_;
    TrayDisplay* display_;
    std::unique_ptr<Subprocess> application_;
    std::unique_ptr<Subprocess> reference_;
    std::vector<ScreenWindow> before_;
    std::vector<StateRow>& rows_;
    std::string where_;
    std::string speed_;
};

// One block of the closing table: a row per way and state, a column per speed of the Mac, each
// cell what `cell` makes of that row, and the goal of the state at the end of the line.
void printSideBySide(const std::string& title, const std::vector<StateRow>& rows,
                     const Settings& settings,
                     const std::function<std::string(const StateRow&)>& cell, bool goals) {
    std::printf("\n== %s\n", title.c_str());
    std::printf("  %-52s", "");
    for (const auto& speed : settings.speeds) std::printf(" %19s", (speed + "x").c_str());
    std::printf(" %s\n", goals ? "goal" : "");
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& row : rows) {
        std::pair key{row.way, row.state};
        if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
    }
    for (const auto& [way, state] : order) {
        std::printf("  %-52s", (way + ", " + state).c_str());
        std::string goalText;
        for (const auto& speed : settings.speeds) {
            const auto goal = stateGoal(state, speed);
            auto it = std::find_if(rows.begin(), rows.end(), [&](const StateRow& r) {
                return r.way == way && r.state == state && r.speed == speed;
            });
            if (goal) {
                char text[48];
                std::snprintf(text, sizeof text, "%s%g%% at %sx", goalText.empty() ? "" : ", ",
                              *goal, speed.c_str());
                goalText += text;
            }
            std::printf(" %19s", it == rows.end() ? "-" : cell(*it).c_str());
        }
        std::printf(" %s\n", !goals ? "" : goalText.empty() ? "-" : goalText.c_str());
    }
}

// The application's CPU share in every state, one column per speed of the Mac, each with its
// ratio to the reference measured beside it, against the goal of the state; then its wake-ups
// against the reference's, and how busy the machine was during each row.
void printSpeedsSideBySide(const std::vector<StateRow>& rows, const Settings& settings) {
    printSideBySide(
        "Tidewarden at each speed of the Mac (CPU % of one core, x reference)", rows, settings,
        [](const StateRow& row) {
            const auto goal = stateGoal(row.state, row.speed);
            char cell[64];
            std::snprintf(cell, sizeof cell, "%.3f %s %s", row.application.cpuPercent,
                          ratio(row.application.cpuPercent, row.reference.cpuPercent).c_str(),
                          goal ? (row.application.cpuPercent <= *goal ? "ok" : "OVER") : "  ");
            return std::string(cell);
        },
        true);
    printSideBySide(
        "Tidewarden's wake-ups a second (x reference)", rows, settings,
        [](const StateRow& row) {
            char cell[64];
            std::snprintf(
                cell, sizeof cell, "%.1f %s", row.application.wakesPerSecond,
                ratio(row.application.wakesPerSecond, row.reference.wakesPerSecond).c_str());
            return std::string(cell);
        },
        false);
    printSideBySide(
        "The machine during each row (load average at its end, processes started a second)", rows,
        settings,
        [](const StateRow& row) {
            char cell[64];
            std::snprintf(cell, sizeof cell, "load %.1f, %.0f/s", row.machine.loadAfter,
                          row.machine.startsPerSecond);
            return std::string(cell);
        },
        false);
    std::fflush(stdout);
}

void runStates(const Settings& settings) {
    std::printf(
        "\n# The standing cost of each process (share of one core over the window, from "
        "/proc/PID/task/*/schedstat), against the reference tray program in the same "
        "state\n");
    MacDesktop desktop(MacDesktop::Options{"1", 60, true});
    desktop.placeApplication(tw::testing::buildProgram("Tidewarden/Tidewarden"));
    desktop.installHelper();
    std::vector<StateRow> rows;
    if (settings.measures(settings.ways, "offscreen")) {
        for (const auto& speed : settings.speeds) {
            StatesRun(settings, desktop, nullptr, rows).run(speed);
        }
    }
    if (!settings.measures(settings.ways, "display")) {
        printSpeedsSideBySide(rows, settings);
        return;
    }
    if (!canUseDisplay()) {
        std::printf(
            "\nXvfb, xdotool or trayer is missing: nothing measured on a display "
            "(scripts/setup installs them).\n");
        printSpeedsSideBySide(rows, settings);
        return;
    }
    TrayDisplay display(desktop);
    for (const auto& speed : settings.speeds) {
        StatesRun(settings, desktop, &display, rows).run(speed);
    }
    printSpeedsSideBySide(rows, settings);
}

// ---- soak -----------------------------------------------------------------------------------

void runSoak(const Settings& settings) {
    std::printf(
        "\n# Resident memory with the dashboard open on the overview for %d s at %sx, every "
        "second, against the reference tray program with a window\n",
        settings.soakSeconds, settings.soakSpeed.c_str());
    MacDesktop desktop(MacDesktop::Options{"1", 60, true});
    desktop.placeApplication(tw::testing::buildProgram("Tidewarden/Tidewarden"));
    desktop.installHelper();
    std::vector<StateRow> rows;
    if (!canUseDisplay()) {
        StatesRun(settings, desktop, nullptr, rows).soak(settings.soakSpeed, settings.soakSeconds);
        return;
    }
    TrayDisplay display(desktop);
    StatesRun(settings, desktop, &display, rows).soak(settings.soakSpeed, settings.soakSeconds);
}

// ---- start ----------------------------------------------------------------------------------

struct StartTimes {
    std::vector<double> window;
    std::vector<double> tray;
};

// The two moments of one launch, in seconds from its start; none where it was not seen.
struct Moments {
    std::optional<double> window;
    std::optional<double> tray;
    bool complete() const { return window && tray; }
};

// A window of panel size is a program's window; a small one its item in the tray.
bool isTraySized(int width, int height) {
    return width > 0 && width <= 64 && height <= 64;
}
bool isWindowSized(int width, int height) {
    return width >= 200 && height >= 100;
}

// Learns from the X server itself when a program's windows become visible: an X client of the
// benchmark's own that hears of every window created on the screen and of every window mapped,
// stamps the moment it hears of it, and only then asks which program the window belongs to
// (its WM_CLASS) and how large it is. A window counts once it and all its ancestors are mapped,
// so the tray item counts when the tray has docked it and shows it. Unlike looking with xdotool
// now and then, the moment does not depend on when a look happens to fall, so both programs are
// measured alike.
class MapWatcher {
  public:
    explicit MapWatcher(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            throw std::runtime_error("Could not connect to the display " + display + ".");
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // In force before this returns, so no window created after it goes unheard.
        listen(root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }
    ~MapWatcher() { xcb_disconnect(connection_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    // Watches until the program of `windowClass` has shown a window and a tray item, or until
    // `deadline`; the moments are seconds from `start`.
    Moments watch(const std::string& windowClass, Clock::time_point start,
                  Clock::time_point deadline) {
        windowClass_ = windowClass;
        start_ = start;
        moments_ = {};
        pending_.clear();
        const int fd = xcb_get_file_descriptor(connection_);
        while (!moments_.complete()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            // Events already read off the socket are handled before waiting for more.
            xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_);
            if (!event) {
                pollfd readable{fd, POLLIN, 0};
                if (::poll(&readable, 1, int(left.count())) <= 0) continue;
                event = xcb_poll_for_event(connection_);
            }
            for (; event; event = xcb_poll_for_queued_event(connection_)) {
                // Stamped as it is taken: an event read while a reply was awaited counts from
                // the reply, late by one round trip at most, never early.
                handle(event, since(Clock::now()));
                std::free(event);
                if (moments_.complete()) break;
            }
            if (xcb_connection_has_error(connection_))
                throw std::runtime_error("The display went away while a launch was watched.");
        }
        return moments_;
    }

  private:
    void listen(xcb_window_t window, std::uint32_t mask) {
        xcb_generic_error_t* error = xcb_request_check(
            connection_,
            xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK, &mask));
        std::free(error);  // a window already gone is no error of ours
    }

    double since(Clock::time_point t) const {
        return std::chrono::duration<double>(t - start_).count();
    }

    void handle(xcb_generic_event_t* event, double now) {
        switch (event->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                // Hear of its maps wherever it ends up (the tray moves its item into itself).
                const auto window = reinterpret_cast<xcb_create_notify_event_t*>(event)->window;
                listen(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
                // Mapped before we listened: it counts from now, a little late but not missed.
                consider(window, now);
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                consider(window, now);
                // A mapped ancestor may have made a waiting window visible.
                for (auto waiting = pending_; auto w : waiting) consider(w, now);
                break;
            }
            default:
                break;
        }
    }

    // Counts `window` if it belongs to the program, is visible and of a size that counts.
    void consider(xcb_window_t window, double now) {
        auto* attributes = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr);
        if (!attributes) {
            pending_.erase(window);
            return;
        }
        const auto state = attributes->map_state;
        std::free(attributes);
        if (state == XCB_MAP_STATE_UNMAPPED || !belongsToProgram(window)) return;
        if (state == XCB_MAP_STATE_UNVIEWABLE) {
            // Mapped inside a window not shown yet: hear of its ancestors' maps too.
            if (pending_.insert(window).second) listenToAncestors(window);
            return;
        }
        pending_.erase(window);
        auto* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry) return;
        const int width = geometry->width, height = geometry->height;
        std::free(geometry);
        if (!moments_.tray && isTraySized(width, height)) moments_.tray = now;
        if (!moments_.window && isWindowSized(width, height)) moments_.window = now;
    }

    bool belongsToProgram(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr);
        if (!reply) return false;
        // Two strings, each ended by a zero: the instance name and the class.
        const std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                                std::size_t(xcb_get_property_value_length(reply)));
        std::free(reply);
        std::stringstream parts(value);
        for (std::string part; std::getline(parts, part, '\0');) {
            if (part == windowClass_) return true;
        }
        return false;
    }

    void listenToAncestors(xcb_window_t window) {
        while (window != root_) {
            auto* tree =
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
            if (!tree) return;
            window = tree->parent;
            std::free(tree);
            if (window == root_ || window == XCB_WINDOW_NONE) return;
            listen(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        }
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    std::string windowClass_;
    Clock::time_point start_;
    Moments moments_;
    std::set<xcb_window_t> pending_;
};

// The moments as xdotool finds them, looking again and again: a look takes 0.1-0.35 s on a
// loaded machine, so a moment is known only at the end of the first look after it.
Moments pollWithXdotool(const TrayDisplay& display, const std::string& windowClass,
                        Clock::time_point start, Clock::time_point deadline) {
    Moments moments;
    while (!moments.complete() && Clock::now() < deadline) {
        const auto windows = display.user->windowsOfClass(windowClass);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (const auto& w : windows) {
            if (!moments.tray && isTraySized(w.width, w.height)) moments.tray = seconds;
            if (!moments.window && isWindowSized(w.width, w.height)) moments.window = seconds;
        }
    }
    return moments;
}

constexpr auto kSettle = 500ms;

// One launch: the time to its first window of panel size and to its item in the tray, from the
// display's own map events and, when `polled` is given, also by polling with xdotool as before.
void launchOnce(TrayDisplay& display, const std::vector<std::string>& argv,
                const std::string& windowClass, const fs::path& log, StartTimes& times,
                StartTimes* polled) {
    MapWatcher watcher(display.display.name());
    const auto start = Clock::now();
    const auto deadline = start + 60s;
    auto process = startLogged(argv, log, display.environment);
    Moments seen, looked;
    if (polled) {
        // The watcher runs beside the polling so that it stamps events as they come.
        std::thread watching([&] { seen = watcher.watch(windowClass, start, deadline); });
        looked = pollWithXdotool(display, windowClass, start, deadline);
        watching.join();
    } else {
        seen = watcher.watch(windowClass, start, deadline);
    }
    stop(process);
    // The next launch starts on a settled machine: the display is still taking down the windows
    // of the program that ended, the tray laying itself out again, and after the application the
    // helper and the Mac are still putting the hardware into its safe state; a launch straight
    // after would be measured against that work, whichever program it is.
    std::this_thread::sleep_for(kSettle);
    if (!seen.complete() || (polled && !looked.complete()))
        throw std::runtime_error(argv[0] + " showed no window or no tray item within a minute.");
    times.window.push_back(*seen.window);
    times.tray.push_back(*seen.tray);
    if (polled) {
        polled->window.push_back(*looked.window);
        polled->tray.push_back(*looked.tray);
    }
}

void runStart(const Settings& settings) {
    std::printf(
        "\n# From start to the first window and to the item in the tray, on a virtual "
        "display (median of %d launches)\n",
        settings.launches);
    if (!canUseDisplay()) {
        std::printf("Xvfb, xdotool or trayer is missing: not measured.\n");
        return;
    }
    MacDesktop desktop(MacDesktop::Options{"1", 60, true});
    desktop.placeApplication(tw::testing::buildProgram("Tidewarden/Tidewarden"));
    desktop.installHelper();
    // The dashboard at start is the returning user's first window.
    storePreferences(desktop, true);
    TrayDisplay display(desktop);
    StartTimes application, reference, applicationPolled, referencePolled;
    for (int i = 0; i < settings.launches; ++i) {
        launchOnce(display, {benchProgram("tw_system_reference").string(), "--window"}, "BareTray",
                   desktop.base() / "reference.log", reference,
                   settings.withPolling ? &referencePolled : nullptr);
        launchOnce(display, {desktop.executable().string()}, "Tidewarden",
                   desktop.base() / "tidewarden.log", application,
                   settings.withPolling ? &applicationPolled : nullptr);
    }
    using tw::bench::percentile;
    // Besides the ratio of the medians: the median of each launch's ratio to the reference
    // launched just before it, which a load that comes and goes during the run sways less, and
    // the spread of the launches.
    const auto row = [&](const std::string& what, const std::vector<double>& app,
                         const std::vector<double>& ref) {
        const double a = percentile(app, 0.5), r = percentile(ref, 0.5);
        std::vector<double> paired;
        for (std::size_t i = 0; i < app.size() && i < ref.size(); ++i) {
            if (ref[i] > 0) paired.push_back(app[i] / ref[i]);
        }
        const auto [appLow, appHigh] = std::minmax_element(app.begin(), app.end());
        const auto [refLow, refHigh] = std::minmax_element(ref.begin(), ref.end());
        std::printf("  %-36s %9.3f s %9.3f s %8s %7.2fx   %.3f-%.3f s   %.3f-%.3f s\n",
                    what.c_str(), a, r, ratio(a, r).c_str(), percentile(paired, 0.5), *appLow,
                    *appHigh, *refLow, *refHigh);
    };
    std::printf("  %-36s %11s %11s %8s %8s   %-15s   %-15s\n", "", "Tidewarden", "reference",
                "ratio", "paired", "Tidewarden", "reference");
    const std::string events = settings.withPolling ? " (map events)" : "";
    row("to the first window" + events, application.window, reference.window);
    row("to the tray item" + events, application.tray, reference.tray);
    if (settings.withPolling) {
        row("to the first window (xdotool polls)", applicationPolled.window,
            referencePolled.window);
        row("to the tray item (xdotool polls)", applicationPolled.tray, referencePolled.tray);
    }
    std::fflush(stdout);
}

// ---- helper ---------------------------------------------------------------------------------

struct Pinning {
    std::string name;
    std::vector<int> cpus;  // none: every CPU
};

void pinTo(const std::vector<int>& cpus, const cpu_set_t& all) {
    cpu_set_t set;
    if (cpus.empty()) {
        set = all;
    } else {
        CPU_ZERO(&set);
        for (int cpu : cpus) CPU_SET(cpu, &set);
    }
    if (::sched_setaffinity(0, sizeof set, &set) != 0)
        throw std::runtime_error("Could not set which CPUs the benchmark runs on.");
}

// The requests measured, each with the floor the client measures beside it.
struct HelperRequestKind {
    const char* argument;
    const char* title;
};
const HelperRequestKind kHelperRequests[] = {
    {"inhibit",
     "setChargingInhibited: (floor: two bare round trips, to the helper and to the Mac)"},
    {"heartbeat", "heartbeat, no hardware (floor: one bare round trip, to the helper)"},
};

void runHelper(const Settings& settings) {
    std::printf(
        "\n# Helper requests through HelperClient on the Qt event loop, from a program signed "
        "as the application, to the helper daemon and the Mac's daemon in processes of "
        "their own, against bare cross-process Unix-socket round trips in the same run (%d "
        "requests each)\n",
        settings.requests);
    cpu_set_t all;
    if (::sched_getaffinity(0, sizeof all, &all) != 0) throw std::runtime_error("No CPU set.");
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) usable.push_back(cpu);
    }
    std::vector<Pinning> pinnings{{"unpinned", {}}};
    if (!usable.empty()) pinnings.push_back({"pinned to 1 CPU", {usable.back()}});
    if (usable.size() >= 2)
        pinnings.push_back({"pinned to 2 CPUs", {usable[usable.size() - 2], usable.back()}});
    // The Mac's layout needs root: the helper and the Mac's daemon run as root, and the program,
    // installed sealed (root's, set-group-id to a group that owns nothing, so that it starts in
    // the kernel's secure execution), is started by an ordinary user.
    const bool sealable = ::geteuid() == 0;
    const uid_t sessionUser = 4242;

    std::map<std::string, std::vector<std::string>> rows;
    for (const auto& pinning : pinnings) {
        for (const bool sealed : {false, true}) {
            if (sealed && !sealable) continue;
            const std::string rowName = pinning.name + (sealed ? ", sealed" : "");
            // Everything started from here on (the Mac's daemon, its launchd, the helper, the
            // client) inherits the CPUs.
            pinTo(pinning.cpus, all);
            {
                MacDesktop::Options layout{"1", 60, true};
                if (sealed) layout.user = sessionUser;
                MacDesktop desktop(layout);
                desktop.placeApplication(benchProgram("tw_system_helper_client"));
                desktop.installHelper();
                for (const auto& kind : kHelperRequests) {
                    std::vector<double> request, bare;
                    Subprocess client(
                        desktop.asUser({desktop.executable().string(),
                                        std::to_string(settings.requests), kind.argument}),
                        desktop.environment());
                    while (auto line = client.readLine(300s)) {
                        const auto space = line->find(' ');
                        if (space == std::string::npos) continue;
                        const double us = std::atof(line->c_str() + space + 1);
                        (line->starts_with("request ") ? request : bare).push_back(us);
                    }
                    if (tw::testing::exitCode(client.wait(60s)) != 0 || request.empty() ||
                        bare.empty())
                        throw std::runtime_error("The helper client failed:\n" + desktop.logs());
                    using tw::bench::percentile;
                    const double p50 = percentile(request, 0.5), p99 = percentile(request, 0.99);
                    const double b50 = percentile(bare, 0.5), b99 = percentile(bare, 0.99);
                    char row[256];
                    std::snprintf(row, sizeof row, "  %-26s %10.1f %10.1f %10.1f %10.1f %9s %9s",
                                  rowName.c_str(), p50, p99, b50, b99, ratio(p50, b50).c_str(),
                                  ratio(p99, b99).c_str());
                    rows[kind.argument].push_back(row);
                }
            }
            pinTo({}, all);
        }
    }
    for (const auto& kind : kHelperRequests) {
        std::printf("\n== %s\n", kind.title);
        std::printf("  %-26s %10s %10s %10s %10s %9s %9s\n", "", "p50 us", "p99 us", "bare p50",
                    "bare p99", "x p50", "x p99");
        for (const auto& row : rows[kind.argument]) std::printf("%s\n", row.c_str());
    }
    std::fflush(stdout);
}

// ---- refused --------------------------------------------------------------------------------

// The process's CPU time in seconds, its ended threads included (utime and stime of its stat).
std::optional<double> processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) rest >> field;
    unsigned long long user = 0, system = 0;
    if (!(rest >> user >> system)) return std::nullopt;
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

void runRefused(const Settings& settings) {
    std::printf(
        "\n# The helper while an application it refuses knocks %d times, five a second, "
        "each knock a program of its own asking for the version through HelperClient\n",
        settings.knocks);
    MacDesktop desktop(MacDesktop::Options{"1", 60, true});
    desktop.placeApplication(benchProgram("tw_system_helper_client"));
    desktop.installHelper();
    const auto helper = helperProcess(desktop);
    if (!helper) throw std::runtime_error("The helper is not running:\n" + desktop.logs());
    // Signed as the application, but by another team: the helper refuses it.
    const fs::path stranger = desktop.base() / "stranger";
    fs::create_directories(stranger);
    const auto identity = tw::platform::security::SigningIdentity::create(
        tw::platform::security::TrustAnchor::loadFromMac(), "OTHERTEAM1", "Stranger");
    auto strangerCopy = [&](int n) {
        const fs::path copy = stranger / ("Tidewarden-" + std::to_string(n));
        fs::copy_file(desktop.executable(), copy, fs::copy_options::overwrite_existing);
        tw::platform::security::signFile(copy, "app.tidewarden.macos", &identity);
        return copy;
    };
    struct Row {
        std::string name;
        double cpu = 0, wall = 0;
        int refused = 0;
    };
    auto knockAll = [&](const std::string& name, const std::vector<fs::path>& programs) {
        Row row{name};
        const auto start = Clock::now();
        const double before = processCpuSeconds(*helper).value_or(0);
        for (int i = 0; i < settings.knocks; ++i) {
            const auto due = start + i * 200ms;
            std::this_thread::sleep_until(due);
            Subprocess client({programs[std::size_t(i) % programs.size()].string(), "knock"},
                              desktop.environment());
            auto line = client.readLine(60s);
            (void)client.wait(60s);
            if (line && line->find("refused") != std::string::npos) ++row.refused;
        }
        std::this_thread::sleep_until(start + settings.knocks * 200ms);
        row.cpu = processCpuSeconds(*helper).value_or(0) - before;
        row.wall = std::chrono::duration<double>(Clock::now() - start).count();
        return row;
    };
    std::vector<fs::path> fresh;
    for (int i = 0; i < settings.knocks; ++i) fresh.push_back(strangerCopy(i));
    std::vector<Row> rows;
    rows.push_back(knockAll("the same refused application", {strangerCopy(-1)}));
    rows.push_back(knockAll("a new executable each knock", fresh));
    auto idleFor = [&](double seconds) {
        Row idle{"idle, nobody knocking"};
        const double before = processCpuSeconds(*helper).value_or(0);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        idle.cpu = processCpuSeconds(*helper).value_or(0) - before;
        idle.wall = seconds;
        return idle;
    };
    rows.push_back(idleFor(settings.knocks * 0.2));
    const Row idle = rows.back();
    // Another user knocking back to back, each knock answered (refused) by the helper: as root
    // only, which alone starts processes of another user.
    std::vector<std::pair<Row, Row>> others;
    if (::geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        constexpr int kKnockers = 8;
        constexpr int kSeconds = 15;
        char pattern[] = "/tmp/tw-knockers-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("No folder for the knockers.");
        const fs::path folder = pattern;
        std::vector<fs::path> knockers;
        for (int i = 0; i < kKnockers; ++i) {
            const fs::path copy = folder / ("knocker-" + std::to_string(i));
            fs::copy_file(benchProgram("tw_system_knocker"), copy);
            // 255 MB, most of it a hole: what the helper would read is large, what the disk
            // holds is not.
            fs::resize_file(copy, 255ull << 20);
            if (::chown(copy.c_str(), kNobody, kNobody) != 0)
                throw std::runtime_error("Couldn't give a knocker to nobody.");
            fs::permissions(copy, fs::perms(0755));
            knockers.push_back(copy);
        }
        fs::permissions(folder, fs::perms(0755));
        const fs::path services =
            desktop.root() / tw::platform::xpc::domainDirectory(true, 0).substr(1);
        tw::testing::openToOtherUsers(services);
        auto knockBackToBack = [&](const std::string& name, const std::string& mode) {
            Row row{name};
            const auto start = Clock::now();
            const double before = processCpuSeconds(*helper).value_or(0);
            std::vector<std::unique_ptr<Subprocess>> running;
            for (const auto& knocker : knockers) {
                running.push_back(std::make_unique<Subprocess>(
                    std::vector<std::string>{
                        "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        knocker.string(), services.string(),
                        std::string(tw::shared::HelperConstants::machServiceName),
                        std::to_string(kSeconds), mode},
                    desktop.environment()));
            }
            for (auto& knocker : running) {
                if (auto line = knocker->readLine(60s)) row.refused += std::atoi(line->c_str());
                (void)knocker->wait(60s);
            }
            row.cpu = processCpuSeconds(*helper).value_or(0) - before;
            row.wall = std::chrono::duration<double>(Clock::now() - start).count();
            // The helper idle just after, over as long, as the row's reference.
            return std::make_pair(row, idleFor(row.wall));
        };
        others.push_back(knockBackToBack("8 of nobody, back to back", "same"));
        others.push_back(knockBackToBack("8 of nobody, a process a knock", "fresh"));
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::printf("  %-32s %8s %10s %12s %12s %9s %9s %9s\n", "", "refused", "wall s", "helper CPU s",
                "% of a core", "x new exe", "idle %", "x idle");
    const double reference = rows[1].cpu / rows[1].wall;
    auto print = [&](const Row& row, const Row& idleRow) {
        const double share = row.cpu / row.wall;
        const double idleShare = idleRow.cpu / idleRow.wall;
        std::printf("  %-32s %8d %10.1f %12.2f %12.2f %9s %9.2f %9s\n", row.name.c_str(),
                    row.refused, row.wall, row.cpu, 100 * share, ratio(share, reference).c_str(),
                    100 * idleShare, ratio(share, idleShare).c_str());
    };
    for (const auto& row : rows) print(row, idle);
    for (const auto& [row, idleRow] : others) print(row, idleRow);
    if (::geteuid() != 0)
        std::printf("  (the rows of another user knocking back to back need root)\n");
    std::fflush(stdout);
}

// ---- main -----------------------------------------------------------------------------------

Settings parse(int argc, char** argv) {
    Settings s;
    if (const char* seconds = std::getenv("TW_BENCH_SECONDS"); seconds && *seconds)
        s.seconds = std::atoi(seconds);
    bool warmupGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value.");
            return argv[++i];
        };
        if (a == "--seconds") {
            s.seconds = std::atoi(value().c_str());
        } else if (a == "--warmup") {
            s.warmup = std::atoi(value().c_str());
            warmupGiven = true;
        } else if (a == "--launches") {
            s.launches = std::atoi(value().c_str());
        } else if (a == "--requests") {
            s.requests = std::atoi(value().c_str());
        } else if (a == "--knocks") {
            s.knocks = std::atoi(value().c_str());
        } else if (a == "--extra-processes") {
            s.extraProcesses = std::atoi(value().c_str());
        } else if (a == "--soak-seconds") {
            s.soakSeconds = std::atoi(value().c_str());
        } else if (a == "--soak-speed") {
            s.soakSpeed = value();
        } else if (a == "--with-polling") {
            s.withPolling = true;
        } else if (a == "--speeds") {
            s.speeds.clear();
            std::stringstream list(value());
            for (std::string speed; std::getline(list, speed, ',');) {
                if (!speed.empty()) s.speeds.push_back(speed);
            }
        } else if (a == "--ways" || a == "--rows") {
            static const std::set<std::string> kWays{"offscreen", "display"};
            static const std::set<std::string> kRows{"idle",      "processes",    "churn",
                                                     "starts",    "popover",      "dashboard",
                                                     "busy-idle", "busy-popover", "busy-dashboard"};
            const auto& known = a == "--ways" ? kWays : kRows;
            auto& named = a == "--ways" ? s.ways : s.rows;
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');) {
                if (item.empty()) continue;
                if (!known.count(item)) throw std::runtime_error(a + " knows no " + item + ".");
                named.insert(item);
            }
        } else if (a == "states" || a == "start" || a == "helper" || a == "refused" ||
                   a == "soak") {
            s.sections.insert(a);
        } else {
            throw std::runtime_error("Unknown argument " + a + " (see the top of " __FILE__ ").");
        }
    }
    if (s.seconds <= 0 || s.launches <= 0 || s.requests <= 0 || s.knocks <= 0 || s.speeds.empty() ||
        s.extraProcesses < 0 || s.soakSeconds <= 0 || s.soakSpeed.empty())
        throw std::runtime_error(
            "The window (--seconds), launches, requests, knocks and soak seconds must be "
            "positive, the extra processes zero or more, and the speeds and the soak speed "
            "must be given.");
    if (!warmupGiven) s.warmup = std::min(10, s.seconds);
    if (s.sections.empty()) s.sections = {"states", "start", "helper", "refused"};
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Settings settings = parse(argc, argv);
        tw::platform::log::setConsoleEnabled(false);
        std::printf("tw_system_bench: window %d s, warm-up %d s, load average %.2f, %u CPUs\n",
                    settings.seconds, settings.warmup, tw::bench::loadAverage(),
                    std::thread::hardware_concurrency());
        if (settings.sections.count("helper")) runHelper(settings);
        if (settings.sections.count("refused")) runRefused(settings);
        if (settings.sections.count("start")) runStart(settings);
        if (settings.sections.count("states")) runStates(settings);
        if (settings.sections.count("soak")) runSoak(settings);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tw_system_bench: %s\n", error.what());
        return 1;
    }
}
