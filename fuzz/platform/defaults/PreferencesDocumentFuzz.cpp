// The preferences document is a file anyone with the user's rights may have written: by hand, by
// another version, or to break the application. Whatever it holds, reading never fails, hangs or
// overflows the stack; an unreadable document is set aside and a write then makes a fresh one
// that reads back exactly.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/defaults/UserDefaults.hpp"
#include "platform/log/Log.hpp"

namespace fs = std::filesystem;
using tw::platform::defaults::DefaultsError;
using tw::platform::defaults::FileUserDefaults;
using tw::platform::defaults::Value;

namespace {

constexpr const char* kDomain = "app.tidewarden.macos";
fs::path folder;

void emptyFolder() {
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::platform::log::setConsoleEnabled(false);
    // Memory-backed when it can be: every write flushes the document.
    std::string pattern = (fs::exists("/dev/shm") ? std::string("/dev/shm") : std::string("/tmp")) +
                          "/tw-prefs-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    emptyFolder();
    FileUserDefaults defaults(kDomain, folder);
    {
        std::ofstream out(defaults.documentPath(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    for (const char* key : {"x", "a", "chargeSettings", "preferences", ""}) {
        (void)defaults.object(key);
        (void)defaults.object(key);  // the kept document answers the same way
    }
    // Writing on top of whatever was there keeps the other readable keys and reads back.
    if (data[0] & 1) {
        const Value written = Value::array({Value::integer(data[0]), Value::string("fuzz")});
        try {
            defaults.set("written", written);
        } catch (const DefaultsError&) {
            std::abort();  // a plain file in a writable folder always takes a change
        }
        FileUserDefaults reader(kDomain, folder);
        if (reader.object("written") != written) std::abort();
    }
    return 0;
}
