#pragma once

#include <filesystem>
#include <vector>

#include "platform/desktop/FileRevealer.hpp"

namespace tw::testing {

// Remembers every file it was asked to show, in order.
class FakeFileRevealer final : public platform::desktop::FileRevealer {
  public:
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }

    std::vector<std::filesystem::path> revealed;
};

}  // namespace tw::testing
