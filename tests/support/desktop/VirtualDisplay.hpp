#pragma once

// A virtual X display for the tests that run the real program on screen, and the user at it:
// what they see (pictures of the screen, the windows and their titles) and what they do (keys,
// typing, clicks on what they see), with xdotool.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/Subprocess.hpp"

namespace tw::testing {

// Removes the pictures "<prefix>-*.png" an earlier run left in `folder`, so that what is there
// is this run's.
void clearPictures(const std::filesystem::path& folder, const std::string& prefix);

// Whether Xvfb and xdotool are installed (scripts/setup installs them).
bool canRunVirtualDisplay();

// An Xvfb server of the test's own, on a display number the server picks as free; it ends with
// the object.
class VirtualDisplay {
  public:
    // Throws with a sentence when the server does not start.
    VirtualDisplay();
    const std::string& name() const { return name_; }
    // The server's process, for measuring what drawing costs it.
    pid_t pid() const { return server_->pid(); }

  private:
    std::unique_ptr<Subprocess> server_;
    std::string name_;
};

struct ScreenWindow {
    std::string id;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::pair<int, int> middle() const { return {x + width / 2, y + height / 2}; }
};

class ScreenUser {
  public:
    // `environment` holds DISPLAY; pictures go to `pictures` as "<prefix>-<NN>-<step>.png".
    ScreenUser(std::map<std::string, std::string> environment, std::filesystem::path pictures,
               std::string prefix);

    // Output of a program run on the display; `code` gets its exit code.
    std::string run(const std::vector<std::string>& argv, int* code = nullptr) const;

    // The visible windows with exactly this title, or of this class.
    std::vector<ScreenWindow> windowsNamed(const std::string& title) const;
    std::vector<ScreenWindow> windowsOfClass(const std::string& windowClass) const;
    // The first visible window with exactly this title, once there is one.
    std::optional<ScreenWindow> window(const std::string& title,
                                       std::chrono::seconds timeout) const;
    bool windowGone(const std::string& title, std::chrono::seconds timeout) const;

    void focus(const ScreenWindow& window) const;
    // The window that has the keyboard's input focus; none when it could not be asked.
    std::optional<std::string> focusedWindow() const;
    void key(const std::string& name) const;
    void type(const std::string& text) const;
    void click(std::pair<int, int> at) const;
    // Where the pointer is; none when it could not be asked.
    std::optional<std::pair<int, int>> pointer() const;

    // The middle of the topmost button drawn in the application's accent colour, as the screen
    // shows it now.
    std::optional<std::pair<int, int>> topButton() const;
    // The same for a pill in the success tone ("Running", "Anchored").
    std::optional<std::pair<int, int>> successPill() const;
    // Waits until there is such a button and `wanted` holds for it.
    template <class Pred>
    std::optional<std::pair<int, int>> awaitTopButton(Pred wanted,
                                                      std::chrono::seconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            auto button = topButton();
            if (button && wanted(*button)) return button;
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // The colour the screen shows at a point (0xRRGGBB); none when it could not be read.
    std::optional<unsigned> colourAt(std::pair<int, int> at) const;

    // How many pixels of `window` the screen shows pure black now, leaving out its corners'
    // squares of `corner` pixels; none when the screen could not be read.
    std::optional<int> blackPixelsIn(const ScreenWindow& window, int corner) const;

    // A picture of the whole screen for this step; false when none could be taken.
    bool shoot(const std::string& step);

  private:
    std::optional<std::pair<int, int>> find(const std::string& what) const;

    std::map<std::string, std::string> environment_;
    std::filesystem::path pictures_;
    std::string prefix_;
    int shots_ = 0;
};

}  // namespace tw::testing
