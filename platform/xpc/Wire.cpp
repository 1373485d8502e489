/*
 * Moves length-prefixed frames over a stream socket. readFrame takes one frame with exact-size
 * reads and keeps nothing, while FrameReader reads ahead into a buffer and cuts frames out of it.
 * Its read loops: it looks at the announced length, has receive fetch what is missing, and once
 * the frame is whole copies out the body and moves begin_ past it. Kept bytes lie in [begin_,
 * end_) of buffer_; base_ turns those indexes into stream offsets, by which pieces_ records who
 * sent what. The reader takes no lock, so its callers must take turns.
 */
#include "platform/xpc/Wire.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tw::platform::xpc::wire {

namespace {

// What one read asks for at least: several small frames that came together fit.
constexpr std::size_t kReadSize = 16 * 1024;

// One read, telling who wrote what it got when asked to (none when the kernel did not say).
ssize_t receive(int fd, char* out, std::size_t size, std::optional<PeerCredentials>* sender,
                int flags) {
    if (sender == nullptr) return ::recv(fd, out, size, flags);
    iovec io{out, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | flags);
    if (n <= 0) return n;
    sender->reset();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred cred{};
            // Copied out bytewise because CMSG_DATA need not be aligned for a ucred.
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            *sender = PeerCredentials{cred.pid, cred.uid, cred.gid};
        }
    }
    return n;
}

// Reads exactly `size` bytes; endOfStream only when the stream ends before the first byte.
ReadResult readExactly(int fd, char* out, std::size_t size, Senders* senders, bool wait = true) {
    std::size_t done = 0;
    while (done < size) {
        std::optional<PeerCredentials> sender;
        // Once a byte has come the read blocks even without `wait`: giving up halfway would lose
        // the bytes already taken from the socket.
        ssize_t n = receive(fd, out + done, size - done, senders ? &sender : nullptr,
                            wait || done > 0 ? 0 : MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && done == 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ReadResult::nothing;
        if (n < 0) return ReadResult::failed;
        if (n == 0) return done == 0 ? ReadResult::endOfStream : ReadResult::failed;
        if (senders) senders->push_back(sender);
        done += static_cast<std::size_t>(n);
    }
    return ReadResult::frame;
}

// Each byte goes through unsigned char first, so one of 0x80 or more is not sign-extended into the
// higher bits. The bytes 00 00 01 02 give 258.
std::size_t lengthIn(const char* header) {
    auto byte = [&](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(header[i]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

}  // namespace

ReadResult readFrame(int fd, std::string& payload, std::size_t maxSize, Senders* senders,
                     bool wait) {
    char header[4];
    auto r = readExactly(fd, header, sizeof header, senders, wait);
    if (r != ReadResult::frame) return r;
    std::size_t length = lengthIn(header);
    if (length == 0 || length > maxSize) return ReadResult::oversized;
    payload.resize(length);
    // The header is already consumed, so the body is waited for whatever `wait` says, and a stream
    // ending right here has cut a frame short.
    r = readExactly(fd, payload.data(), length, senders);
    return r == ReadResult::endOfStream ? ReadResult::failed : r;
}

std::optional<std::size_t> FrameReader::announced() const {
    if (kept() < 4) return std::nullopt;
    return lengthIn(buffer_.data() + begin_);
}

bool FrameReader::ready() const {
    auto length = announced();
    return length && (*length == 0 || *length > maxSize_ || kept() >= 4 + *length);
}

void FrameReader::clear() {
    // Offsets go on counting instead of restarting: the next byte received gets the offset after
    // the last one.
    base_ += end_;
    begin_ = end_ = 0;
    pieces_.clear();
}

// Sliding changes indexes but not stream offsets, so pieces_ stays valid. With base_ 100, begin_
// 30 and end_ 50, the kept bytes move to 0..20 and base_ becomes 130, still the offset of the
// first one.
void FrameReader::makeRoom(std::size_t room) {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, kept());
        base_ += begin_;
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() < end_ + room) buffer_.resize(end_ + room);
}

long FrameReader::receive(int fd, std::size_t atLeast, bool withSenders, bool wait) {
    const std::size_t room = std::max(atLeast, kReadSize);
    makeRoom(room);
    std::optional<PeerCredentials> sender;
    ssize_t n = wire::receive(fd, buffer_.data() + end_, room, withSenders ? &sender : nullptr,
                              wait ? 0 : MSG_DONTWAIT);
    if (n <= 0) return n;
    lastReceive_ = std::chrono::steady_clock::now();
    // Tested before end_ grows: if bytes were already kept, their frame has begun and its clock
    // must not restart.
    if (!holdsBytes()) frameBegan_ = lastReceive_;
    end_ += static_cast<std::size_t>(n);
    if (withSenders) pieces_.push_back(Piece{base_ + end_, sender});
    return n;
}

bool FrameReader::arrivesInTime(int fd) const {
    if (!wholeWithin_) return true;
    for (;;) {
        // Measured from the frame's first byte on every call, so neither a trickle of bytes nor an
        // interrupted poll extends the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            frameBegan_ + *wholeWithin_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // The cast above rounds down, so one millisecond is added to keep poll from giving up
        // before the deadline.
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        // An error or a hang-up is for the read to find.
        return n != 0;
    }
}

ReadResult FrameReader::read(int fd, std::string& payload, Senders* senders, bool wait) {
    if (senders) senders->clear();
    for (;;) {
        auto length = announced();
        if (length && (*length == 0 || *length > maxSize_)) return ReadResult::oversized;
        if (length && kept() >= 4 + *length) break;
        // The header is completed first, then the body: with 6 bytes kept of a frame announcing
        // 10, 8 are missing.
        const std::size_t missing = length ? 4 + *length - kept() : 4 - kept();
        // Only a frame not yet begun may be left unread.
        const bool mayLeave = !wait && !holdsBytes();
        if (holdsBytes() && !arrivesInTime(fd)) return ReadResult::late;
        long n = receive(fd, missing, senders != nullptr, !mayLeave);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && mayLeave && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ReadResult::nothing;
        if (n < 0) return ReadResult::failed;
        if (n == 0) return holdsBytes() ? ReadResult::failed : ReadResult::endOfStream;
    }
    const std::size_t size = 4 + *announced();
    payload.assign(buffer_.data() + begin_ + 4, size - 4);
    const std::size_t start = base_ + begin_, end = start + size;
    if (senders) {
        // Every piece still kept holds bytes from `start` on; those that begin before `end` hold
        // bytes of this frame.
        std::size_t pieceStart = start;
        // If a frame covers offsets 0 to 14 and the pieces end at 10 and 20, both senders are
        // reported. Only the first piece is then dropped, since the second also holds the start of
        // the next frame.
        for (const auto& piece : pieces_) {
            if (pieceStart >= end) break;
            senders->push_back(piece.sender);
            pieceStart = piece.end;
        }
        while (!pieces_.empty() && pieces_.front().end <= end) pieces_.pop_front();
    }
    begin_ += size;
    if (begin_ == end_) {
        clear();
    } else {
        // What is left of the read began the next frame when it came.
        frameBegan_ = lastReceive_;
    }
    return ReadResult::frame;
}

// A false result may come after part of the frame went out, so no further frame can follow on that
// socket: the peer would take it for the rest of this one.
bool writeFrame(int fd, std::string_view payload) {
    if (payload.empty() || payload.size() > kMaxFrameSize) return false;
    auto length = static_cast<std::uint32_t>(payload.size());
    std::string frame;
    frame.reserve(4 + payload.size());
    frame.push_back(static_cast<char>(length >> 24));
    frame.push_back(static_cast<char>(length >> 16));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length));
    frame.append(payload);
    std::size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE. A send may take
        // only part of the frame, so writers sharing a socket must be serialized by the caller.
        ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tw::platform::xpc::wire
