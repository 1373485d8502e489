#pragma once

#include <filesystem>

// Stand-in for showing a file selected in the desktop's file manager (on a Mac, a Finder window
// with the file selected).
namespace tw::platform::desktop {

class FileRevealer {
  public:
    virtual ~FileRevealer() = default;

    // Asks the desktop to show `file` selected in a file manager window and returns at once.
    // Nothing is reported back: a file that has gone in the meantime is the file manager's to
    // explain.
    virtual void reveal(const std::filesystem::path& file) = 0;
};

}  // namespace tw::platform::desktop
