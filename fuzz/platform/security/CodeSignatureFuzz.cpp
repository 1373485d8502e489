// Signature trailers are read from executables that anyone may have written: the reader reports
// a damaged trailer instead of crashing, stays inside the file, and a record it accepts writes
// back as the same record.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Error.hpp"
#include "platform/security/CodeSignature.hpp"
#include "platform/security/SecurityError.hpp"

namespace security = tw::platform::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return 0;
    int fd = ::memfd_create("signed", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    security::SignedFile file;
    try {
        file = security::readSignedFile(fd, "/Applications/Fuzz", {size, std::nullopt, {}});
    } catch (const security::SecurityError&) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    if (file.codeSize > size) std::abort();
    if (file.signature && file.damage) std::abort();
    if (file.signature) {
        auto back = security::CodeSignature::fromJson(file.signature->toJson());
        if (!(back == *file.signature)) std::abort();
        (void)file.signature->cdhash();
    }
    // The record alone, as the signing tool prints and reads it.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto record = security::CodeSignature::fromJson(text);
        if (!(security::CodeSignature::fromJson(record.toJson()) == record)) std::abort();
    } catch (const tw::Error&) {
    }
    return 0;
}
