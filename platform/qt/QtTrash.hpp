#pragma once

#include <filesystem>
#include <string>

#include "platform/desktop/Trash.hpp"

namespace tw::platform::qt {

// The desktop's trash as Qt reaches it: on Linux the XDG trash of the item's file system, with
// the information the file managers need to put it back.
class QtTrash final : public desktop::Trash {
  public:
    std::string moveToTrash(const std::filesystem::path& item) override;
};

}  // namespace tw::platform::qt
