/*
 * Turns a process's status text and environment into a sentence saying why it may not be heard, or
 * nothing when they give no reason. The tracer verdict and the size text can come from one read of
 * the status, so both describe the same snapshot.
 */
#include "platform/xpc/PeerStatus.hpp"

#include <unistd.h>

#include "platform/proc/ProcFiles.hpp"

namespace tw::platform::xpc::peercheck {

std::optional<std::string> tracerIn(std::string_view status) {
    const auto tracer = proc::files::statusField(status, "TracerPid");
    // A missing or non-numeric field counts against the process, so an unparsable status never
    // passes as untraced.
    if (!tracer || tracer->empty() || tracer->front() < '0' || tracer->front() > '9')
        return "its status does not say whether it is traced";
    if (*tracer != "0") return "it is being traced by process " + std::string(*tracer);
    return std::nullopt;
}

std::string sizesIn(std::string_view status) {
    std::string sizes;
    for (const char* name : {"VmSize", "VmExe", "VmLib"}) {
        // An absent field still takes its line, as "-", so sizes cannot shift into each other's
        // place.
        sizes.append(proc::files::statusField(status, name).value_or("-")).push_back('\n');
    }
    return sizes;
}

std::optional<std::string> tracerOfStatusFile(int statusFd, std::string* sizes) {
    char text[4096];
    // Reading at offset 0 leaves the file position alone, so the same descriptor serves every
    // later look.
    ssize_t n = statusFd >= 0 ? ::pread(statusFd, text, sizeof text, 0) : -1;
    if (n <= 0) return "its status cannot be read";
    const std::string_view status(text, static_cast<std::size_t>(n));
    if (sizes) *sizes = sizesIn(status);
    return tracerIn(status);
}

std::optional<std::string> loaderVariableIn(const proc::ProcessFolder& process) {
    const auto environment = process.read("environ");
    if (!environment) return "its environment cannot be read";
    std::string_view rest = *environment;
    while (!rest.empty()) {
        // With "A=1\0LD_X=2" the first pass drops four bytes; the second finds no NUL and takes
        // the rest.
        const auto end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (entry.starts_with("LD_")) {
            return "it was started with the loader variable " +
                   std::string(entry.substr(0, entry.find('=')));
        }
    }
    return std::nullopt;
}

}  // namespace tw::platform::xpc::peercheck
