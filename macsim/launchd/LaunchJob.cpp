/*
 * Turns a launch-daemon property list into a LaunchJob. The path in goes through
 * readLaunchDaemonPlist, which checks the file's owner and mode on the open descriptor, reads it
 * whole and parses it; launchJobFromPlist then checks each key it knows and ignores the others.
 * The small helpers fetch one typed value and throw an Error naming key and job when the type is
 * wrong. A failure at any step throws, so no half-filled job is returned.
 */
#include "macsim/launchd/LaunchJob.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/Error.hpp"
#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/xpc/ServiceDirectory.hpp"

namespace tw::macsim {

namespace plist = platform::plist;

namespace {

// Far more than any job's list holds.
constexpr std::size_t kMaxPropertyListSize = 1 << 20;

// An empty string passes here; the caller has to judge the value itself.
std::string requireString(const plist::Dict& d, std::string_view key, const std::string& job) {
    const plist::Value* v = plist::find(d, key);
    if (v == nullptr) throw Error("The job " + job + " has no " + std::string(key));
    if (v->string() == nullptr)
        throw Error("The " + std::string(key) + " of the job " + job + " is not a string");
    return *v->string();
}

// Only an absent key gives nullopt; a value of another type throws, so a mistake in the list does
// not pass as a missing key.
std::optional<std::string> optionalString(const plist::Dict& d, std::string_view key,
                                          const std::string& job) {
    const plist::Value* v = plist::find(d, key);
    if (v == nullptr) return std::nullopt;
    if (v->string() == nullptr)
        throw Error("The " + std::string(key) + " of the job " + job + " is not a string");
    return *v->string();
}

// An absent key means false. A dictionary is accepted for KeepAlive alone, and even an empty one
// counts as true; for RunAtLoad it throws.
bool flag(const plist::Dict& d, std::string_view key, const std::string& job) {
    const plist::Value* v = plist::find(d, key);
    if (v == nullptr) return false;
    if (v->boolean() != nullptr) return *v->boolean();
    // launchd also takes a dictionary of conditions here; any condition keeps the job alive in
    // the cases our daemons meet.
    if (key == "KeepAlive" && v->dict() != nullptr) return true;
    throw Error("The " + std::string(key) + " of the job " + job + " is not a Boolean");
}

std::vector<std::string> strings(const plist::Value& v, std::string_view key,
                                 const std::string& job) {
    // A lone string is taken as a list of one.
    if (v.string() != nullptr) return {*v.string()};
    std::vector<std::string> out;
    if (v.array() != nullptr) {
        for (const auto& item : *v.array()) {
            if (item.string() == nullptr) break;
            out.push_back(*item.string());
        }
        // The loop stops at the first item that is not a string, which leaves the list short: for
        // three items with a number in second place, 1 is compared with 3 and the throw below
        // follows. An empty array gives 0 and 0 and is answered as an empty list.
        if (out.size() == v.array()->size()) return out;
    }
    throw Error("The " + std::string(key) + " of the job " + job + " is not a list of strings");
}

}  // namespace

LaunchJob launchJobFromPlist(const plist::Value& root) {
    const plist::Dict* d = root.dict();
    if (d == nullptr) throw Error("The property list does not hold a dictionary");
    // Read without requireString, whose messages need the label that is only being looked up here.
    const plist::Value* labelValue = plist::find(*d, "Label");
    if (labelValue == nullptr || labelValue->string() == nullptr || labelValue->string()->empty()) {
        throw Error("The job has no Label");
    }
    LaunchJob job;
    job.label = *labelValue->string();
    if (!platform::xpc::isValidServiceName(job.label))
        throw Error("\"" + job.label + "\" is not a valid job label");

    if (const auto* args = plist::find(*d, "ProgramArguments"))
        job.arguments = strings(*args, "ProgramArguments", job.label);
    // Program wins over the first argument, so a list may run one file and give it another
    // argv[0]. An empty ProgramArguments without a Program is an error.
    if (plist::find(*d, "Program") != nullptr) {
        job.program = requireString(*d, "Program", job.label);
    } else if (!job.arguments.empty()) {
        job.program = job.arguments.front();
    } else {
        throw Error("The job " + job.label + " has no Program");
    }
    if (job.program.empty() || job.program.front() != '/') {
        throw Error("The Program of the job " + job.label + " is not an absolute path");
    }
    // From here on argv has at least its first entry.
    if (job.arguments.empty()) job.arguments.push_back(job.program);

    if (const auto* services = plist::find(*d, "MachServices")) {
        if (services->dict() == nullptr)
            throw Error("The MachServices of the job " + job.label + " are not a dictionary");
        for (const auto& [name, value] : *services->dict()) {
            if (!platform::xpc::isValidServiceName(name)) {
                throw Error("\"" + name + "\" is not a valid service name (job " + job.label + ")");
            }
            // A service switched off with false is not advertised.
            if (value.boolean() != nullptr && !*value.boolean()) continue;
            job.machServices.push_back(name);
        }
    }
    job.runAtLoad = flag(*d, "RunAtLoad", job.label);
    job.keepAlive = flag(*d, "KeepAlive", job.label);
    job.standardOutPath = optionalString(*d, "StandardOutPath", job.label);
    job.standardErrorPath = optionalString(*d, "StandardErrorPath", job.label);
    // An empty path is refused like a relative one; an absent one is left for the start to handle.
    for (const auto& path : {job.standardOutPath, job.standardErrorPath}) {
        if (path && (path->empty() || path->front() != '/')) {
            throw Error("The log path " + *path + " of the job " + job.label + " is not absolute");
        }
    }
    if (const auto* ids = plist::find(*d, "AssociatedBundleIdentifiers")) {
        job.associatedBundleIdentifiers = strings(*ids, "AssociatedBundleIdentifiers", job.label);
    }
    return job;
}

LaunchJob readLaunchDaemonPlist(std::string_view macPlistPath, uid_t rootUid) {
    // What the list names runs as root: it is judged and read through one descriptor, opened
    // beneath the Mac's disk with no link followed, so the file judged is the file read.
    const int fd = platform::openMacFile(macPlistPath, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        throw Error(errno == ELOOP ? "The property list " + std::string(macPlistPath) +
                                         " is reached through a symbolic link, which is not "
                                         "followed"
                                   : "There is no property list at " + std::string(macPlistPath));
    }
    std::string text;
    try {
        // O_NONBLOCK above keeps the open from waiting on a named pipe; the check for a regular
        // file then turns such a thing away before anything is read.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            throw Error("There is no property list at " + std::string(macPlistPath));
        }
        // Mode 0644 passes; 0664 does not, since its group write bit 020 remains after the mask.
        if (st.st_uid != rootUid || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            throw Error("The property list " + std::string(macPlistPath) +
                        " must belong to root and be writable by nobody else");
        }
        char buffer[8192];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // The error test comes first, so a negative n is never converted to a size. The limit
            // is tested before appending: a list of exactly 1048576 bytes is still taken, one byte
            // more is refused.
            if (n < 0 || text.size() + std::size_t(n) > kMaxPropertyListSize) {
                throw Error("Couldn't read the property list " + std::string(macPlistPath));
            }
            if (n == 0) break;
            text.append(buffer, std::size_t(n));
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    try {
        return launchJobFromPlist(plist::parseXml(text));
    } catch (const Error& e) {
        // Parse and job errors do not know the file, so its path is put in front of them.
        throw Error(std::string(macPlistPath) + ": " + e.what());
    }
}

}  // namespace tw::macsim
