// The reader of the service link's frames, over a socket pair: what it hands on, what it refuses,
// and whom it names as the writers of each frame.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/xpc/PeerCheck.hpp"
#include "platform/xpc/Wire.hpp"

namespace tw::testing {
namespace {

namespace wire = platform::xpc::wire;
using platform::xpc::PeerCredentials;
using wire::ReadResult;
using namespace std::chrono_literals;

std::string header(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

std::string frame(const std::string& payload) {
    return header(static_cast<std::uint32_t>(payload.size())) + payload;
}

void sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

// Bytes not yet taken from the reading end.
int unread(int fd) {
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

// A connected pair whose reading end names the writers; a read that would wait for more than a
// few seconds fails instead of hanging the test.
struct Link {
    int writer = -1;
    int reader = -1;
    Link() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        writer = fds[0];
        reader = fds[1];
        platform::xpc::passCredentials(reader);
        timeval limit{5, 0};
        ::setsockopt(reader, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Link() {
        ::close(writer);
        ::close(reader);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Written by another process, which is gone before this returns; its id.
    pid_t sendFromChild(const std::string& bytes) const {
        pid_t child = ::fork();
        if (child == 0) {
            std::size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = ::send(writer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) ::_exit(1);
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return child;
    }
};

struct Write {
    bool byChild;
    std::string bytes;
};
struct Expected {
    ReadResult result;
    std::string payload;                 // when a frame
    std::vector<std::string> senders{};  // "me" or "child", one per piece the kernel handed over
};
struct Case {
    std::string name;
    std::vector<Write> writes;
    bool thenClose;
    bool wait;
    std::vector<Expected> reads;
};

const char* resultName(ReadResult r) {
    switch (r) {
        case ReadResult::frame:
            return "frame";
        case ReadResult::endOfStream:
            return "endOfStream";
        case ReadResult::oversized:
            return "oversized";
        case ReadResult::failed:
            return "failed";
        case ReadResult::nothing:
            return "nothing";
        case ReadResult::late:
            return "late";
    }
    return "?";
}

TEST(FrameReaderTest, HandsOnFramesRefusesBadLengthsAndNamesEveryWriterOfAFrame) {
    const std::string big(wire::kMaxFrameSize, 'x');
    const std::vector<Case> cases = {
        {"three frames in one write, then the end",
         {{false, frame("one") + frame("two") + frame("three")}},
         true,
         true,
         {{ReadResult::frame, "one", {"me"}},
          {ReadResult::frame, "two", {"me"}},
          {ReadResult::frame, "three", {"me"}},
          {ReadResult::endOfStream, ""}}},
        {"a frame at the cap",
         {{false, frame(big) + frame("next")}},
         true,
         true,
         {{ReadResult::frame, big}, {ReadResult::frame, "next"}, {ReadResult::endOfStream, ""}}},
        // Another process finishes the frame that we began: both of us wrote it, and the frame
        // before, which it did not touch, is ours alone.
        {"a stranger writes the end of a frame begun with the end of the one before",
         {{false, frame("mine") + frame("shared").substr(0, 6)}, {true, frame("shared").substr(6)}},
         true,
         true,
         {{ReadResult::frame, "mine", {"me"}},
          {ReadResult::frame, "shared", {"me", "child"}},
          {ReadResult::endOfStream, ""}}},
        {"a stranger writes a whole frame and the start of the next one's length",
         {{true, frame("theirs") + header(4).substr(0, 2)}, {false, header(4).substr(2) + "ours"}},
         true,
         true,
         {{ReadResult::frame, "theirs", {"child"}},
          {ReadResult::frame, "ours", {"child", "me"}},
          {ReadResult::endOfStream, ""}}},
        {"one byte over the cap is refused at its length",
         {{false, header(wire::kMaxFrameSize + 1)}},
         false,
         true,
         {{ReadResult::oversized, ""}}},
        {"four gigabytes after a good frame",
         {{false, frame("fine") + header(0xffffffff) + "rest"}},
         false,
         true,
         {{ReadResult::frame, "fine"}, {ReadResult::oversized, ""}}},
        {"an empty frame", {{false, header(0)}}, false, true, {{ReadResult::oversized, ""}}},
        {"the end inside a frame's body",
         {{false, header(10) + "abc"}},
         true,
         true,
         {{ReadResult::failed, ""}}},
        {"the end inside a frame's length",
         {{false, frame("whole") + header(10).substr(0, 2)}},
         true,
         true,
         {{ReadResult::frame, "whole"}, {ReadResult::failed, ""}}},
        {"the end before any frame", {}, true, true, {{ReadResult::endOfStream, ""}}},
        {"nothing there, not waiting", {}, false, false, {{ReadResult::nothing, ""}}},
        {"frames there, not waiting",
         {{false, frame("a") + frame("b")}},
         false,
         false,
         {{ReadResult::frame, "a"}, {ReadResult::frame, "b"}, {ReadResult::nothing, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        std::map<pid_t, std::string> who{{::getpid(), "me"}};
        for (const auto& w : c.writes) {
            if (w.byChild) {
                who[link.sendFromChild(w.bytes)] = "child";
            } else {
                sendAll(link.writer, w.bytes);
            }
        }
        if (c.thenClose) ::shutdown(link.writer, SHUT_WR);
        wire::FrameReader reader;
        for (const auto& expected : c.reads) {
            std::string payload;
            wire::Senders senders;
            auto result = reader.read(link.reader, payload, &senders, c.wait);
            ASSERT_STREQ(resultName(result), resultName(expected.result));
            if (result != ReadResult::frame) continue;
            EXPECT_EQ(payload, expected.payload);
            std::vector<std::string> names;
            for (const auto& s : senders) names.push_back(s ? who[s->pid] : "nobody");
            if (!expected.senders.empty()) {
                EXPECT_EQ(names, expected.senders);
            }
            // Every frame names its writers, and only processes that wrote to the socket.
            EXPECT_FALSE(names.empty());
            for (const auto& name : names) EXPECT_TRUE(name == "me" || name == "child") << name;
        }
    }
}

TEST(FrameReaderTest, FramesThatCameTogetherAreTakenInOneRead) {
    Link link;
    sendAll(link.writer, frame("one") + frame("two") + frame("three") + header(4) + "fo");
    wire::FrameReader reader;
    std::string payload;
    ASSERT_EQ(reader.read(link.reader, payload), ReadResult::frame);
    EXPECT_EQ(unread(link.reader), 0);
    EXPECT_TRUE(reader.ready());
    ASSERT_EQ(reader.read(link.reader, payload), ReadResult::frame);
    ASSERT_EQ(reader.read(link.reader, payload), ReadResult::frame);
    EXPECT_EQ(payload, "three");
    // What is kept of the fourth is not a frame yet; its rest still waits to be read.
    EXPECT_FALSE(reader.ready());
    EXPECT_TRUE(reader.holdsBytes());
    std::thread rest([&] {
        std::this_thread::sleep_for(20ms);
        sendAll(link.writer, "ur");
    });
    // A frame begun is read to its end, even when asked not to wait.
    EXPECT_EQ(reader.read(link.reader, payload, nullptr, false), ReadResult::frame);
    EXPECT_EQ(payload, "four");
    rest.join();
    EXPECT_FALSE(reader.holdsBytes());
}

TEST(FrameReaderTest, AFrameThatComesByteByByteIsWholeAndEachByteNamesItsWriter) {
    Link link;
    const std::string bytes = frame(R"({"reply":1,"value":null})") + frame("x");
    // Each byte is written only once the one before was taken, so each comes in a read of its
    // own.
    std::thread drip([&] {
        for (char b : bytes) {
            sendAll(link.writer, std::string(1, b));
            while (unread(link.reader) > 0) std::this_thread::sleep_for(100us);
        }
    });
    wire::FrameReader reader;
    std::string payload;
    wire::Senders senders;
    ASSERT_EQ(reader.read(link.reader, payload, &senders), ReadResult::frame);
    EXPECT_EQ(payload, R"({"reply":1,"value":null})");
    EXPECT_EQ(senders.size(), 4 + payload.size());
    for (const auto& s : senders) {
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->pid, ::getpid());
    }
    ASSERT_EQ(reader.read(link.reader, payload, &senders), ReadResult::frame);
    EXPECT_EQ(payload, "x");
    EXPECT_EQ(senders.size(), 5u);
    drip.join();
}

}  // namespace
}  // namespace tw::testing
