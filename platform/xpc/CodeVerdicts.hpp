#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform::xpc {

// An executable file as it is now: which file (device and inode) and what it holds as far as
// the kernel tells (size, last change of its contents and of its status). Writing the file, or
// replacing it under the same inode, changes the change time, which nobody but root can set
// back.
struct ExecutableIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    static ExecutableIdentity of(const struct stat& st);
    bool operator==(const ExecutableIdentity&) const = default;
};

// What the signature check of an executable decided, remembered by the executable's identity
// and the requirement it was judged against. A client chooses its executable and may connect as
// often as it likes: without this, every knock of a waiting or refused client would cost a read
// and a hash of the whole file. A file that changes gets another identity and is checked anew.
// Only verdicts on the code itself are kept (not that it could not be read in time). Safe to
// use from several threads.
class CodeVerdicts {
  public:
    // Executables remembered at once; beyond this the one used longest ago is forgotten.
    static constexpr std::size_t kRemembered = 64;

    struct Verdict {
        // None when the code satisfies the requirement, else why not.
        std::optional<std::string> refusal;
    };

    std::optional<Verdict> find(const ExecutableIdentity& executable,
                                const std::string& requirement);
    void remember(const ExecutableIdentity& executable, const std::string& requirement,
                  Verdict verdict);

    std::size_t size() const;
    // How many finds were answered from memory (for tests and benchmarks).
    std::uint64_t hits() const;

  private:
    struct Entry {
        ExecutableIdentity executable;
        std::string requirement;
        Verdict verdict;
        std::uint64_t used = 0;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t clock_ = 0;
    std::uint64_t hits_ = 0;
};

}  // namespace tw::platform::xpc
