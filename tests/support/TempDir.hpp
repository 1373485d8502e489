#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tw::testing {

// A directory that is removed with everything in it when the test ends.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/tw-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Lets every user pass through `folder` and the folders above it up to the temporary folder
// (root's test folders are open to their owner alone), for tests that run programs of other
// users there.
inline void openToOtherUsers(const std::filesystem::path& folder) {
    for (auto f = folder; f.has_parent_path() && f != f.parent_path() && f != "/tmp";
         f = f.parent_path()) {
        std::error_code ec;
        std::filesystem::permissions(
            f, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
            std::filesystem::perm_options::add, ec);
    }
}

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace tw::testing
