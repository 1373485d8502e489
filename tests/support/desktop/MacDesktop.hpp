#pragma once

// A user's session on a running simulated Mac, for the tests that run the whole application:
// a temporary folder holding the Mac's disk, a home with its own configuration, data and runtime
// folders, a private session bus, and /Applications/Tidewarden.app with the real helper inside,
// both signed by a developer of this Mac. Nothing of it reaches the machine's own desktop.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/Subprocess.hpp"

namespace tw::testing {

std::filesystem::path buildProgram(const std::string& relative);
std::string readFile(const std::filesystem::path& file);
// The exit code of a wait status; -1 when the process did not end normally (or at all).
int exitCode(std::optional<int> status);

// A program's output read line by line up to the line a test waits for; every line read is kept
// for the failure message.
struct Transcript {
    Subprocess& process;
    std::vector<std::string> seen;

    // The rest of the first line that holds `fragment`, after it; none when the program ended or
    // went quiet for the whole `timeout` first.
    std::optional<std::string> await(const std::string& fragment, std::chrono::seconds timeout);
    std::string text() const;
};

class MacDesktop {
  public:
    struct Options {
        // The Mac's clock against real time.
        std::string speed = "60";
        int level = 60;
        bool plugged = true;
        // The ordinary user the session belongs to, where the test runs as root: the Mac's root
        // is then uid 0 (its daemon, launchd and the helper run as root) and the user's programs
        // run as this uid (through setpriv), which may not look into root's processes, as on a
        // Mac. None: the user is whoever runs the test.
        std::optional<uid_t> user = std::nullopt;
    };

    // Lays out and starts everything; throws with a sentence saying what did not start.
    explicit MacDesktop(Options options);
    MacDesktop();
    ~MacDesktop();
    MacDesktop(const MacDesktop&) = delete;
    MacDesktop& operator=(const MacDesktop&) = delete;

    const std::filesystem::path& base() const { return base_; }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path bundle() const { return root_ / "Applications" / "Tidewarden.app"; }
    std::filesystem::path executable() const {
        return bundle() / "Contents" / "MacOS" / "Tidewarden";
    }
    // The administrator password the Mac was initialised with.
    static const std::string& password();

    // The environment of a program the user starts in this session.
    std::map<std::string, std::string> environment() const;
    // The command line that runs `argv` as the session's user.
    std::vector<std::string> asUser(std::vector<std::string> argv) const;
    // Gives a file or folder (and all in it) to the session's user.
    void giveToUser(const std::filesystem::path& path) const;

    // Output of `macsim ctl <args>` on this Mac; `status` gets its exit code.
    std::string ctl(std::vector<std::string> args, int* status = nullptr) const;
    int macsim(std::vector<std::string> args) const;
    nlohmann::json status() const;
    // Polls the Mac until `done` holds for its status, within `timeout` of real time.
    template <class Pred>
    std::optional<nlohmann::json> waitForMac(Pred done, std::chrono::seconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto s = status();
            if (done(s)) return s;
        }
        return std::nullopt;
    }

    // Places `program` as the bundle's executable (without its debugging sections, so that the
    // helper's check of its code stays quick) and signs it as the application.
    void placeApplication(const std::filesystem::path& program);
    // Installs the helper from the bundle the way the application's installer does, answering
    // the administrator prompt with the Mac's password.
    void installHelper();
    bool helperLoaded() const;

    // A value the application stored in its defaults as JSON data ("chargeSettings",
    // "preferences"); none while there is none or it cannot be read.
    std::optional<nlohmann::json> storedJson(const std::string& key) const;

    // What the Mac and the helper wrote, for a failure message.
    std::string logs() const;

  private:
    std::filesystem::path base_;
    std::filesystem::path root_;
    std::filesystem::path home_;
    std::unique_ptr<Subprocess> bus_;
    std::string busAddress_;
    bool started_ = false;
    std::optional<uid_t> user_;
};

int percentOf(const nlohmann::json& status);
double macSeconds(const nlohmann::json& status);
bool chargingInhibited(const nlohmann::json& status);

}  // namespace tw::testing
