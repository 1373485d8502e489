#pragma once

// Starting again after an update has replaced the application's bundle. The updater hands over
// the bundle; the application then quits the one way it always quits (the model puts the hardware
// into a safe state first), and once the event loop has ended the process becomes the new
// bundle's executable. It keeps its process id, so whoever started the application (a terminal,
// `make run`) goes on waiting for the new one.

#include <filesystem>
#include <optional>
#include <string>

namespace tw::app {

// The executable a relaunch starts: "Contents/MacOS/" followed by the bundle's CFBundleExecutable,
// a plain file name, naming an executable regular file that lies inside the bundle (a link may
// point elsewhere in the bundle, never out of it). The bundle came from a download, so nothing
// else is started. Throws tw::Error with the reason otherwise.
std::filesystem::path relaunchExecutable(const std::filesystem::path& bundle);

class Relaunch {
  public:
    // Remembers the bundle to start once the application has quit; a later request replaces it.
    void request(std::filesystem::path bundle) { bundle_ = std::move(bundle); }
    const std::optional<std::filesystem::path>& requested() const { return bundle_; }

    // With a request, replaces this process with the bundle's executable (given no arguments, the
    // environment kept) and returns only when that failed, with the sentence why; without one,
    // returns none at once.
    std::optional<std::string> execute() const;

  private:
    std::optional<std::filesystem::path> bundle_;
};

}  // namespace tw::app
