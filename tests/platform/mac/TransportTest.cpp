#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/fs/MacPaths.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/mac/Transport.hpp"
#include "platform/mac/Wire.hpp"

namespace tw::platform::mac {
namespace {

namespace fs = std::filesystem;

// A stand-in for the Mac's daemon at the client socket of a Mac root: it answers every frame
// with its name, one connection at a time, until it is stopped.
class NamedServer {
  public:
    NamedServer(const fs::path& root, std::string name) : name_(std::move(name)) {
        path_ = root / std::string(protocol::kClientSocketMacPath.substr(1));
        fs::create_directories(path_.parent_path());
        ::unlink(path_.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~NamedServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }

  private:
    void serve() {
        while (!stopping_) {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            connection_ = fd;
            try {
                while (readFrame(fd))
                    writeFrame(fd, nlohmann::json{{"ok", true}, {"name", name_}}.dump());
            } catch (const tw::Error&) {
            }
            connection_ = -1;
            ::close(fd);
        }
    }

    std::string name_;
    fs::path path_;
    int listener_ = -1;
    std::atomic<int> connection_{-1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class SocketTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/twt-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
    }
    void TearDown() override {
        setMacRoot(std::nullopt);
        fs::remove_all(base);
    }

    std::string answerOf(Transport& transport) {
        return transport.call({{"op", "hello"}}).value("name", std::string());
    }

    fs::path base;
};

// The transport keeps its connection between requests, yet it talks to the Mac of the moment:
// a changed Mac root is followed at the next request, and a Mac that restarted is found again.
TEST_F(SocketTransportTest, FollowsTheMacRootAndAMacThatRestarted) {
    SocketTransport transport;
    auto first = std::make_unique<NamedServer>(base / "first", "first");
    NamedServer second(base / "second", "second");

    setMacRoot(base / "first");
    EXPECT_EQ(answerOf(transport), "first");
    EXPECT_EQ(answerOf(transport), "first");
    setMacRoot(base / "second");
    EXPECT_EQ(answerOf(transport), "second");
    setMacRoot(base / "first");
    EXPECT_EQ(answerOf(transport), "first");

    first.reset();
    first = std::make_unique<NamedServer>(base / "first", "first again");
    EXPECT_EQ(answerOf(transport), "first again");

    setMacRoot(base / "nowhere");
    EXPECT_THROW(answerOf(transport), TransportError);
}

}  // namespace
}  // namespace tw::platform::mac
