#include "platform/xpc/CodeVerdicts.hpp"

#include <algorithm>

namespace tw::platform::xpc {

ExecutableIdentity ExecutableIdentity::of(const struct stat& st) {
    return {st.st_dev,          st.st_ino,         st.st_size,        st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<CodeVerdicts::Verdict> CodeVerdicts::find(const ExecutableIdentity& executable,
                                                        const std::string& requirement) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.executable == executable && e.requirement == requirement) {
            e.used = ++clock_;
            ++hits_;
            return e.verdict;
        }
    }
    return std::nullopt;
}

void CodeVerdicts::remember(const ExecutableIdentity& executable, const std::string& requirement,
                            Verdict verdict) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.executable == executable && e.requirement == requirement) {
            e.verdict = std::move(verdict);
            e.used = ++clock_;
            return;
        }
    }
    // A file replaced under the same inode leaves its old verdict behind; it goes first.
    auto stale = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.executable.device == executable.device && e.executable.inode == executable.inode &&
               e.requirement == requirement;
    });
    if (stale == entries_.end() && entries_.size() >= kRemembered) {
        stale = std::min_element(entries_.begin(), entries_.end(),
                                 [](const Entry& a, const Entry& b) { return a.used < b.used; });
    }
    Entry entry{executable, requirement, std::move(verdict), ++clock_};
    if (stale != entries_.end()) {
        *stale = std::move(entry);
    } else {
        entries_.push_back(std::move(entry));
    }
}

std::size_t CodeVerdicts::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t CodeVerdicts::hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

}  // namespace tw::platform::xpc
