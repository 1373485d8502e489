/*
 * Starts an X server for a test and acts as the person in front of it, by running small programs
 * on that display. ScreenUser::run is the way to all of them: xdotool handles windows, keys and
 * the pointer, and tw_test_screen_shot reads the screen. The answers are parsed from their text
 * output, and the optional results are empty when a program fails or prints something else.
 * Nothing is cached between calls, so window positions hold only for the moment they were asked.
 */
#include "VirtualDisplay.hpp"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "MacDesktop.hpp"

namespace tw::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kXdotool = "/usr/bin/xdotool";

}  // namespace

// The hyphen keeps prefix "main" from matching "main2-01-open.png", though "main-old-01-open.png"
// still matches. A folder that doesn't exist gives an empty loop, not an error.
void clearPictures(const fs::path& folder, const std::string& prefix) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix + "-") && name.ends_with(".png")) fs::remove(entry, ignored);
    }
}

bool canRunVirtualDisplay() {
    return fs::exists("/usr/bin/Xvfb") && fs::exists(kXdotool);
}

VirtualDisplay::VirtualDisplay() {
    // Where several servers start at once on one machine, one may name a display that no program
    // can then open: it is replaced by a new one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // With -displayfd 1 the server picks a free display number itself and prints it to its
        // output once it accepts connections.
        auto server = std::make_unique<Subprocess>(std::vector<std::string>{
            "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x960x24", "-nolisten", "tcp"});
        // On SIGTERM an X server removes its lock file and socket, which it couldn't do if it were
        // killed outright.
        server->endWith(SIGTERM);
        auto number = server->readLine(30s);
        if (!number) continue;
        // Opens the display as any client would; only the exit code matters, and the output is
        // read just to let the program finish.
        Subprocess probe({kXdotool, "getdisplaygeometry"}, {{"DISPLAY", ":" + *number}});
        while (probe.readLine(30s)) {
        }
        if (exitCode(probe.wait(30s)) != 0) continue;
        // Kept only after the probe succeeded, so name() and pid() belong to a server that a
        // program could open.
        server_ = std::move(server);
        name_ = ":" + *number;
        return;
    }
    throw std::runtime_error("Xvfb did not start.");
}

ScreenUser::ScreenUser(std::map<std::string, std::string> environment, fs::path pictures,
                       std::string prefix)
    : environment_(std::move(environment)),
      pictures_(std::move(pictures)),
      prefix_(std::move(prefix)) {}

// Line ends are put back after each line, so callers can split the text again. The 30 s limit
// applies to each line.
std::string ScreenUser::run(const std::vector<std::string>& argv, int* code) const {
    Subprocess p(argv, environment_);
    std::string text;
    while (auto line = p.readLine(30s)) text += *line + "\n";
    const int status = exitCode(p.wait(30s));
    if (code) *code = status;
    return text;
}

namespace {

// Takes one window id per line and asks for each geometry separately. A window that closes between
// the search and this question stays in the list with zeros for its geometry.
std::vector<ScreenWindow> described(const ScreenUser& user, const std::string& ids) {
    std::vector<ScreenWindow> windows;
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
        if (id.empty()) continue;
        ScreenWindow w{id};
        std::istringstream shell(user.run({kXdotool, "getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(shell, line);) {
            // The shell form prints lines such as WIDTH=800, which gives the key "WIDTH" and the
            // value 800; other keys are passed over.
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") w.x = value;
            if (key == "Y") w.y = value;
            if (key == "WIDTH") w.width = value;
            if (key == "HEIGHT") w.height = value;
        }
        windows.push_back(w);
    }
    return windows;
}

}  // namespace

// xdotool takes the title as a regular expression: the anchors demand the whole title, but a
// character such as "." or "(" in it keeps its special meaning.
std::vector<ScreenWindow> ScreenUser::windowsNamed(const std::string& title) const {
    return described(*this,
                     run({kXdotool, "search", "--onlyvisible", "--name", "^" + title + "$"}));
}

// Without anchors, the pattern may match any part of the class.
std::vector<ScreenWindow> ScreenUser::windowsOfClass(const std::string& windowClass) const {
    return described(*this, run({kXdotool, "search", "--onlyvisible", "--class", windowClass}));
}

// Looks at least once, even with a timeout of zero. There is no sleep between tries; the time
// xdotool takes to run paces the loop.
std::optional<ScreenWindow> ScreenUser::window(const std::string& title,
                                               std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        auto found = windowsNamed(title);
        if (!found.empty()) return found.front();
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// A hidden window counts as gone, and so does one that never appeared, so wait for the window
// first.
bool ScreenUser::windowGone(const std::string& title, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (windowsNamed(title).empty()) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// windowfocus sets the input focus directly and needs no window manager, unlike windowactivate.
// --sync returns once the focus has moved, so keys sent next reach this window.
void ScreenUser::focus(const ScreenWindow& window) const {
    run({kXdotool, "windowraise", window.id});
    run({kXdotool, "windowfocus", "--sync", window.id});
}

// -f reports the window that really holds the focus, even if it is not a top-level one. The id is
// a decimal number, as in ScreenWindow::id, so the two can be compared once the line end is cut
// off.
std::optional<std::string> ScreenUser::focusedWindow() const {
    int code = -1;
    std::string id = run({kXdotool, "getwindowfocus", "-f"}, &code);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (code != 0 || id.empty()) return std::nullopt;
    return id;
}

void ScreenUser::key(const std::string& name) const {
    run({kXdotool, "key", "--clearmodifiers", name});
}

// The delay is 30 ms per character, so 20 characters take about 0.6 s.
void ScreenUser::type(const std::string& text) const {
    run({kXdotool, "type", "--clearmodifiers", "--delay", "30", text});
}

std::optional<std::pair<int, int>> ScreenUser::pointer() const {
    int code = -1;
    std::istringstream shell(run({kXdotool, "getmouselocation", "--shell"}, &code));
    // Optionals tell a pointer at 0 from a line that never came.
    std::optional<int> x;
    std::optional<int> y;
    for (std::string line; std::getline(shell, line);) {
        if (line.starts_with("X=")) x = std::atoi(line.c_str() + 2);
        if (line.starts_with("Y=")) y = std::atoi(line.c_str() + 2);
    }
    if (code != 0 || !x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

void ScreenUser::click(std::pair<int, int> at) const {
    // xdotool's --sync waits until the pointer has left where it was; a pointer already at `at`
    // never leaves, and xdotool gives up waiting only after 15 s, clicking that much later.
    std::vector<std::string> argv{kXdotool};
    // An unknown position differs from `at` too, so the pointer is then moved. Move and click go
    // into one xdotool command, which runs them in that order.
    if (pointer() != at) {
        argv.insert(argv.end(),
                    {"mousemove", "--sync", std::to_string(at.first), std::to_string(at.second)});
    }
    argv.insert(argv.end(), {"click", "1"});
    run(argv);
}

std::optional<std::pair<int, int>> ScreenUser::topButton() const {
    return find("--find-button");
}

std::optional<std::pair<int, int>> ScreenUser::successPill() const {
    return find("--find-success-pill");
}

// Expects two numbers such as "412 300"; fewer, or an exit code other than 0, count as nothing
// found.
std::optional<std::pair<int, int>> ScreenUser::find(const std::string& what) const {
    int code = -1;
    const std::string at = run({testProgram("tw_test_screen_shot").string(), what}, &code);
    int x = 0;
    int y = 0;
    if (code != 0 || std::sscanf(at.c_str(), "%d %d", &x, &y) != 2) return std::nullopt;
    return std::pair{x, y};
}

std::optional<unsigned> ScreenUser::colourAt(std::pair<int, int> at) const {
    int code = -1;
    const std::string text = run({testProgram("tw_test_screen_shot").string(), "--colour-at",
                                  std::to_string(at.first), std::to_string(at.second)},
                                 &code);
    unsigned colour = 0;
    // Read as hexadecimal: "ff8000" gives 0xFF8000.
    if (code != 0 || std::sscanf(text.c_str(), "%x", &colour) != 1) return std::nullopt;
    return colour;
}

// Uses the geometry stored in `window`, so a window that has moved or been resized since has to be
// looked up again.
std::optional<int> ScreenUser::blackPixelsIn(const ScreenWindow& window, int corner) const {
    int code = -1;
    const std::string count =
        run({testProgram("tw_test_screen_shot").string(), "--black-in", std::to_string(window.x),
             std::to_string(window.y), std::to_string(window.width), std::to_string(window.height),
             std::to_string(corner)},
            &code);
    int black = 0;
    if (code != 0 || std::sscanf(count.c_str(), "%d", &black) != 1) return std::nullopt;
    return black;
}

// The number rises even when the picture fails, which leaves a gap. The third picture with prefix
// "main" and step "open" is main-03-open.png; the leading zero keeps names in order up to 99.
bool ScreenUser::shoot(const std::string& step) {
    ++shots_;
    const std::string number = (shots_ < 10 ? "0" : "") + std::to_string(shots_);
    const fs::path file = pictures_ / (prefix_ + "-" + number + "-" + step + ".png");
    int code = -1;
    run({testProgram("tw_test_screen_shot").string(), file.string()}, &code);
    return code == 0;
}

}  // namespace tw::testing
