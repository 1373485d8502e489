#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mac/Wire.hpp"

namespace tw::platform::mac {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A server listening at `path`, run by `uid` in a child process until it is killed.
pid_t serveAs(uid_t uid, const fs::path& path) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0)
        ::_exit(3);
    ::chmod(path.c_str(), 0666);
    for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) ::close(c);
    }
}

// Another user who can put a socket where the Mac's socket is expected (a folder everyone may
// write) would answer for the Mac: a client talks only to a server run by the Mac's root.
TEST(WireTest, AClientRefusesASocketServedBySomeoneElseThanTheMacsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
    char pattern[] = "/tmp/tw-wire-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    ::chmod(folder.c_str(), 01777);
    struct Case {
        uid_t server;
        bool trusted;
    };
    for (const Case& c : {Case{65534, false}, Case{::geteuid(), true}}) {
        SCOPED_TRACE(c.server);
        const fs::path socket = folder / ("sock-" + std::to_string(c.server));
        pid_t pid = serveAs(c.server, socket);
        for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(20ms);  // listening once the socket file exists
        if (c.trusted) {
            int fd = connectUnixSocket(socket.string(), 1000ms);
            ::close(fd);
        } else {
            try {
                int fd = connectUnixSocket(socket.string(), 1000ms);
                ::close(fd);
                ADD_FAILURE() << "talked to an impostor";
            } catch (const WireError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "The socket " + socket.string() +
                              " is served by user 65534, not by the simulated Mac; "
                              "refusing to talk to it");
            }
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(folder);
}

// A payload written after room left for its header reads back as the frame encodeFrame makes;
// one a frame cannot carry leaves the buffer as it was, for the writer to answer otherwise.
TEST(WireTest, ASealedFrameIsTheFrameOfItsPayloadAndAnUnsendableOneIsRefused) {
    std::string buffer = "earlier";
    const std::size_t at = buffer.size();
    buffer.append(kFrameHeaderBytes, '?');
    const std::string payload(70000, 'p');  // the length spans three bytes of the header
    buffer += payload;
    ASSERT_TRUE(sealFrame(buffer, at));
    EXPECT_EQ(buffer, "earlier" + encodeFrame(payload));
    FrameDecoder decoder;
    decoder.feed(buffer.data() + at, buffer.size() - at);
    std::string frame;
    ASSERT_EQ(decoder.next(frame), FrameDecoder::Status::frame);
    EXPECT_EQ(frame, payload);

    struct Refused {
        const char* name;
        std::size_t payloadBytes;
    };
    for (const Refused& r : {Refused{"empty", 0}, Refused{"too large", kMaxFrameBytes + 1}}) {
        SCOPED_TRACE(r.name);
        std::string refused(kFrameHeaderBytes, '?');
        refused.append(r.payloadBytes, 'p');
        const std::string before = refused;
        EXPECT_FALSE(sealFrame(refused, 0));
        EXPECT_EQ(refused, before);
    }
    std::string tooShort = "ab";
    EXPECT_FALSE(sealFrame(tooShort, 0));
}

// A reply is taken in one read when it arrived whole, and read on to its end when it did not;
// whatever else the stream holds is a broken exchange, never a reply to keep for later.
TEST(WireTest, AReplyIsReadWholeHoweverItArrives) {
    const std::string small = R"({"ok":true,"value":42})";
    const std::string large(40000, 'x');  // beyond what the first read takes
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // written one after the other, then the stream ends
        std::optional<std::string> reply;
        const char* error;  // part of the sentence when it fails
    };
    std::vector<std::string> byteByByte;
    for (char c : encodeFrame(small)) byteByByte.emplace_back(1, c);
    const std::string frame = encodeFrame(small);
    const Case cases[] = {
        {"whole", {frame}, small, nullptr},
        {"header first", {frame.substr(0, 4), frame.substr(4)}, small, nullptr},
        {"byte by byte", byteByByte, small, nullptr},
        {"larger than one read", {encodeFrame(large)}, large, nullptr},
        {"nothing before the end", {}, std::nullopt, nullptr},
        {"two frames", {frame + frame}, std::nullopt, "more than the reply"},
        {"cut in the header", {frame.substr(0, 2)}, std::nullopt, "mid-frame"},
        {"cut in the payload", {frame.substr(0, 10)}, std::nullopt, "mid-frame"},
        {"empty frame", {std::string(4, '\0')}, std::nullopt, "invalid length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::thread writer([&c, fd = fds[1]] {
            for (const auto& piece : c.pieces) {
                ASSERT_EQ(::write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
                std::this_thread::sleep_for(1ms);
            }
            ::shutdown(fd, SHUT_WR);
        });
        if (c.error) {
            try {
                readReply(fds[0]);
                ADD_FAILURE() << "no error";
            } catch (const WireError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
        } else {
            EXPECT_EQ(readReply(fds[0]), c.reply);
        }
        writer.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

}  // namespace
}  // namespace tw::platform::mac
