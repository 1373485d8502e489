#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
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

// What the signature check of an executable decided, remembered by the executable's identity,
// the requirement it was judged against and the user whose client brought it. A client chooses
// its executable and may connect as often as it likes: without this, every knock of a waiting or
// refused client would cost a read and a hash of the whole file. A file that changes gets another
// identity and is checked anew; as its owner can change it at will (a `chmod` is enough), each
// user's verdicts and hashing are that user's alone: one user's knocks neither push another's
// verdicts out nor use up another's share of hashing. Only verdicts on the code itself are kept
// (not that it could not be read in time). Safe to use from several threads.
class CodeVerdicts {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Executables remembered at once, for one user and for all; beyond either the one used
    // longest ago (of that user, else of all) is forgotten.
    static constexpr std::size_t kRememberedPerUser = 16;
    static constexpr std::size_t kRemembered = 256;
    // How many bytes of one user's code may be hashed in a minute: the largest executable that
    // is checked at all, the application several times over, and at the hashing speed of a slow
    // machine a small share of a core.
    static constexpr std::uint64_t kHashBytesPerMinute = 256ull << 20;

    struct Verdict {
        // None when the code satisfies the requirement, else why not.
        std::optional<std::string> refusal;
    };

    std::optional<Verdict> find(uid_t user, const ExecutableIdentity& executable,
                                const std::string& requirement);
    void remember(uid_t user, const ExecutableIdentity& executable, const std::string& requirement,
                  Verdict verdict);

    // The one hash of a user's code that may run at a time, held while it runs.
    class HashTurn {
      public:
        HashTurn(HashTurn&& other) noexcept;
        HashTurn& operator=(HashTurn&&) = delete;
        ~HashTurn();

        // Takes `bytes` of the user's share for the minute; false (and nothing taken) when that
        // is more than is left at `now`.
        bool spend(std::uint64_t bytes, TimePoint now);

      private:
        friend class CodeVerdicts;
        HashTurn(CodeVerdicts* owner, uid_t user) : owner_(owner), user_(user) {}
        CodeVerdicts* owner_;
        uid_t user_;
    };
    // Waits until no other hash of the user's code runs; none when that did not happen by
    // `deadline`.
    std::optional<HashTurn> hashTurn(uid_t user, TimePoint deadline);

    std::size_t size() const;
    // How many finds were answered from memory (for tests and benchmarks).
    std::uint64_t hits() const;

  private:
    struct Entry {
        uid_t user = 0;
        ExecutableIdentity executable;
        std::string requirement;
        Verdict verdict;
        std::uint64_t used = 0;
    };
    // A user's hashing: whether a hash runs, and the share left (refilled evenly over a minute).
    struct Hashing {
        bool running = false;
        double left = static_cast<double>(kHashBytesPerMinute);
        TimePoint refilled{};
        bool started = false;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t clock_ = 0;
    std::uint64_t hits_ = 0;
    std::condition_variable hashEnded_;
    std::map<uid_t, Hashing> hashing_;
};

}  // namespace tw::platform::xpc
