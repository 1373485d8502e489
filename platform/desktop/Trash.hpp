#pragma once

#include <filesystem>
#include <string>

// Stand-in for moving a file or bundle to the user's Trash (on the Linux desktop, the XDG trash).
namespace tw::platform::desktop {

class Trash {
  public:
    virtual ~Trash() = default;

    // Empty on success, else why the item could not be moved, a sentence.
    virtual std::string moveToTrash(const std::filesystem::path& item) = 0;
};

}  // namespace tw::platform::desktop
