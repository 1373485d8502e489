#include <unistd.h>

#include <utility>

#include "platform/proc/ProcessFolder.hpp"
#include "platform/xpc/CodeMapReading.hpp"
#include "platform/xpc/CodeValidation.hpp"
#include "platform/xpc/ImageLayouts.hpp"
#include "platform/xpc/PeerCheck.hpp"
#include "platform/xpc/PeerStatus.hpp"
#include "platform/xpc/WrittenCode.hpp"

namespace tw::platform::xpc {

PeerPin::PeerPin(PeerCredentials peer, int pidfd, dev_t executableDevice, ino_t executableInode,
                 int folder, int maps, int status, int pagemap, CodeMap checked,
                 std::unique_ptr<PlacedImages> images, bool sealed, std::string sizes)
    : peer_(peer),
      pidfd_(pidfd),
      device_(executableDevice),
      inode_(executableInode),
      folder_(folder),
      maps_(maps),
      status_(status),
      pagemap_(pagemap),
      checked_(std::move(checked)),
      images_(std::move(images)),
      sealed_(sealed),
      sizes_(std::move(sizes)) {}

PeerPin::~PeerPin() {
    if (pidfd_ >= 0) ::close(pidfd_);
    if (folder_ >= 0) ::close(folder_);
    if (maps_ >= 0) ::close(maps_);
    if (status_ >= 0) ::close(status_);
    if (pagemap_ >= 0) ::close(pagemap_);
}

std::optional<std::string> PeerPin::strangerIn(const std::optional<PeerCredentials>& sender) const {
    // Said only when something is wrong: a message that passes builds no sentence.
    auto admitted = [&] { return "the admitted process " + std::to_string(peer_.pid); };
    if (!sender) return "a message that does not name its sender";
    if (sender->pid != peer_.pid) {
        return "a message from process " + std::to_string(sender->pid) + ", not from " + admitted();
    }
    if (sender->uid != peer_.uid) {
        return "a message from user " + std::to_string(sender->uid) +
               ", not from the admitted user " + std::to_string(peer_.uid);
    }
    // While the admitted process lives its id cannot name another one.
    if (pidfd_ < 0 || !proc::stillAlive(pidfd_)) return "a message after " + admitted() + " ended";
    // Through the folder opened at admission: it names the admitted process or none.
    auto executable = proc::executableIn(folder_);
    if (!executable || executable->first != device_ || executable->second != inode_) {
        return "a message after " + admitted() + " started another program";
    }
    return std::nullopt;
}

std::optional<std::string> PeerPin::changedCodeIn() const {
    auto admittedProcess = [&] { return "the admitted process " + std::to_string(peer_.pid); };
    std::lock_guard lock(codeMutex_);
    // Everything is looked at after the message arrived: a debugger attached or code mapped
    // or written before the process wrote the message is seen.
    std::string sizes;
    if (auto why = peercheck::tracerOfStatusFile(status_, sealed_ ? &sizes : nullptr))
        return "a message while " + admittedProcess() + " cannot be trusted: " + *why;
    if (sealed_) {
        if (peer_.uid != 0 && !proc::nonDumpable(folder_))
            return "a message after " + admittedProcess() + " made its memory open to its user";
        if (sizes == sizes_) return std::nullopt;
    }
    const std::string admitted = admittedProcess();
    ++wholeLooks_;
    CodeMap now;
    if (!peercheck::takeCodeMap(maps_, now))
        return "a message after the memory map of " + admitted + " could no longer be read";
    if (now != checked_) {
        ++rechecks_;
        // What is judged, and remembered as judged, is the map as it reads now: a mapping that
        // came and went meanwhile is in neither.
        CodeMap read;
        if (auto why =
                peercheck::judgeCode(maps_, folder_, device_, inode_, &checked_, read, *images_)) {
            return "a message after " + admitted + " changed the code it runs, and " + *why;
        }
        now = std::move(read);
    }
    // A mapping that stays where it was with the same rights may still have been written: made
    // writable, written and made read-only again between two messages, or written through the
    // process's own memory file. Its pages tell.
    if (auto why = peercheck::writtenCodeIn(pagemap_, *images_)) {
        return "a message after " + admitted + " changed the code it runs, and " + *why;
    }
    checked_ = std::move(now);
    sizes_ = std::move(sizes);
    return std::nullopt;
}

std::uint64_t PeerPin::rechecks() const {
    std::lock_guard lock(codeMutex_);
    return rechecks_;
}

std::uint64_t PeerPin::wholeLooks() const {
    std::lock_guard lock(codeMutex_);
    return wholeLooks_;
}

}  // namespace tw::platform::xpc
