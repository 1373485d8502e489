#pragma once

// The parts of a path still to be walked, one folder at a time, for the walks that follow
// symbolic links themselves (the trusted path, a path inside the simulated Mac's disk).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

class PathParts {
  public:
    // As many links as the kernel follows in one lookup before it gives up (ELOOP).
    static constexpr int kMaxLinks = 40;

    // The parts of `path` below its root.
    explicit PathParts(const std::filesystem::path& path);

    // The next part, "." and empty ones passed over; ".." is given as it is, for the walk to go
    // up as it sees fit. None when the walk is done.
    std::optional<std::string> next();
    // Whether the part given last was the path's last.
    bool atEnd() const { return pending_.empty(); }
    // Puts the parts of a link's `target` (below its root, absolute or not) before the rest;
    // false when more links were followed than the kernel would.
    bool follow(const std::filesystem::path& target);

  private:
    std::vector<std::string> pending_;  // last first
    int links_ = 0;
};

}  // namespace tw::platform
