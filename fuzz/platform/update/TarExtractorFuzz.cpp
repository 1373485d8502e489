// An update archive is checked against its signature before it is unpacked, but the unpacking
// must hold on its own: whatever the archive holds, nothing is written outside the folder it is
// unpacked into, and nothing unpacked leads outside it.
#include <limits.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "platform/log/Log.hpp"
#include "platform/update/TarExtractor.hpp"
#include "platform/update/UpdateError.hpp"

namespace fs = std::filesystem;

namespace {

fs::path base;         // holds the two below and nothing else
fs::path destination;  // unpacked into
fs::path outside;      // a file beside it that must never change

// Every name below the destination resolves (following every link) to a place inside it, or
// to nothing at all.
void checkInside(const fs::path& top) {
    const std::string inside = fs::canonical(top).string();
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        char resolved[PATH_MAX];
        if (::realpath(it->path().c_str(), resolved) == nullptr) continue;  // dangling or a loop
        const std::string real(resolved);
        if (real != inside && real.rfind(inside + "/", 0) != 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::platform::log::setConsoleEnabled(false);
    std::string pattern =
        (fs::exists("/dev/shm") ? std::string("/dev/shm") : std::string("/tmp")) + "/tw-tar-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    base = pattern;
    destination = base / "staging";
    outside = base / "outside";
    std::ofstream(outside) << "untouched";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fs::remove_all(destination);
    fs::create_directory(destination);
    try {
        tw::platform::update::extractTar(std::span<const std::uint8_t>(data, size), destination);
    } catch (const tw::platform::update::UpdateError&) {
        // Refused; what was unpacked until then must still be inside.
    }
    checkInside(destination);
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(base)) {
        (void)entry;
        ++entries;
    }
    std::ifstream in(outside);
    std::string text;
    std::getline(in, text);
    if (entries != 2 || text != "untouched") std::abort();
    return 0;
}
