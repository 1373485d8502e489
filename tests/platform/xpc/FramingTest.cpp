/*
 * Speaks the wire format by hand to check that a peer that breaks it loses its own connection and
 * no one else's. On the server's side, frame() builds the bytes and RawClient sends them once it
 * has been admitted, then reads single replies or everything up to the close. A normal client
 * beside it shows that serving goes on, and the service's record shows that no bad call got
 * through. The last test turns the roles round and gives a real client a bad reply.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "XpcFixture.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "platform/xpc/Wire.hpp"

namespace tw::testing {
namespace {

// The header is the payload's length in four bytes, highest first: "hello" becomes 00 00 00 05 and
// the five letters. The payload is not checked, so broken JSON can be framed correctly.
std::string frame(const std::string& payload) {
    auto n = static_cast<std::uint32_t>(payload.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
    return out + payload;
}

// A client that speaks the wire format by hand (and so can break it).
class RawClient {
  public:
    // A failure here does not throw but leaves connected_ false, so tests check connected() before
    // they go on.
    explicit RawClient(const std::string& service) {
        auto path = platform::xpc::serviceSocketPath(service, true, 0);
        platform::xpc::DirectoryHandle dir(path.parent_path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        auto entry = dir.entryPath(service);
        std::memcpy(addr.sun_path, entry.c_str(), entry.size() + 1);
        // The admission frame is read as part of connecting, which leaves only replies for later
        // reads. That is why an empty result from readUntilClosed() means that the server said
        // nothing more. After a failed connect no read is tried.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // A client sends nothing before the service has admitted it.
        connected_ = connected_ && readFrame() == R"({"admitted":true})";
    }
    ~RawClient() { ::close(fd_); }

    bool connected() const { return connected_; }
    // The result is ignored because the server may already have closed, as happens to the
    // trickling client. MSG_NOSIGNAL keeps such a write from killing the process with SIGPIPE.
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Closes only the sending half: the server sees the end of input while this side can still
    // read what it answers.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    // Everything the server sends until it closes; none if it does not close within the timeout.
    std::optional<std::string> readUntilClosed(std::chrono::milliseconds timeout = 10s) {
        std::string got;
        // Fixed once for the whole read, so bytes that keep coming cannot stretch the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // An orderly close and a reset both count as closed. The text may be empty, which
            // differs from the missing value returned on a timeout.
            if (n <= 0) return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

    // One frame's payload.
    std::optional<std::string> readFrame() {
        std::string payload;
        if (platform::xpc::wire::readFrame(fd_, payload) != platform::xpc::wire::ReadResult::frame)
            return std::nullopt;
        return payload;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// The bytes go out as they are, header included. thenStopSending is for a frame that ends early:
// the end of input tells the server that the rest will not come.
struct BadFrame {
    std::string name;
    std::string bytes;
    bool thenStopSending = false;
};
void PrintTo(const BadFrame& c, std::ostream* os) {
    *os << c.name;
}

class BadFrameTest : public XpcTest, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(BadFrameTest, ClosesThatConnectionAndTheServerKeepsServingOthers) {
    serve();
    auto good = client();
    // A round trip before the bad frame, and one after it on the same connection, show that this
    // client was left alone.
    good->proxy->heartbeatWithReply(good->optional("before"));
    ASSERT_TRUE(good->waitForEvents(1));

    RawClient raw(kService);
    ASSERT_TRUE(raw.connected());
    raw.send(GetParam().bytes);
    if (GetParam().thenStopSending) raw.finishSending();
    auto rest = raw.readUntilClosed();
    ASSERT_TRUE(rest.has_value()) << "the server did not close the connection";
    // The server closes without a reply or an explanation.
    EXPECT_EQ(*rest, "");
    // One invalidation is the raw client's; the good client's connection is still open.
    ASSERT_TRUE(server->signal.waitFor([&] { return server->invalidated == 1; }));

    good->proxy->heartbeatWithReply(good->optional("after"));
    ASSERT_TRUE(good->waitForEvents(2));
    EXPECT_EQ(good->snapshot(), (std::vector<std::string>{"before null", "after null"}));
    // Just the two heartbeats: a bad frame is refused before it reaches the service.
    EXPECT_EQ(server->service->calls(),
              (std::vector<std::string>{"heartbeatWithReply()", "heartbeatWithReply()"}));
    EXPECT_EQ(good->interruptions, 0);
}

// Literals holding zero bytes are given their length, or they would end at the first zero. The
// first header says 65537 and no body follows, so the length alone must be refused. The cut-off
// frame promises 100 bytes and brings 7. 9223372036854775808 is one more than a signed 64-bit
// integer holds. The frame without an id has another key in its place, so counting keys would not
// catch it. The nested one has 60000 brackets and stays below 65536 bytes, so it is its depth that
// is tested and not its size.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameTest,
    ::testing::Values(
        BadFrame{"one_byte_over_the_cap", std::string("\x00\x01\x00\x01", 4)},
        BadFrame{"four_gigabytes", std::string("\xff\xff\xff\xff", 4)},
        BadFrame{"empty_frame", std::string("\x00\x00\x00\x00", 4)},
        BadFrame{"cut_off_frame", std::string("\x00\x00\x00\x64", 4) + "{\"call\"", true},
        BadFrame{"not_json", frame("hello")}, BadFrame{"json_array", frame("[1,2]")},
        BadFrame{"unknown_kind", frame(R"({"ping":1})")},
        BadFrame{"unknown_selector", frame(R"({"call":"eraseDisk:reply:","id":1,"args":[]})")},
        BadFrame{"string_for_boolean",
                 frame(R"({"call":"setChargingInhibited:reply:","id":1,"args":["yes"]})")},
        BadFrame{"number_for_boolean",
                 frame(R"({"call":"setChargingInhibited:reply:","id":1,"args":[1]})")},
        BadFrame{"too_many_arguments",
                 frame(R"({"call":"setChargingInhibited:reply:","id":1,"args":[true,false]})")},
        BadFrame{"too_few_arguments",
                 frame(R"({"call":"setPowerMode:scope:reply:","id":1,"args":[1]})")},
        BadFrame{"byte_above_255", frame(R"({"call":"setMagSafeLED:reply:","id":1,"args":[256]})")},
        BadFrame{"negative_byte", frame(R"({"call":"setMagSafeLED:reply:","id":1,"args":[-1]})")},
        BadFrame{"fraction_for_integer",
                 frame(R"({"call":"setPowerMode:scope:reply:","id":1,"args":[1.5,"-a"]})")},
        BadFrame{
            "integer_beyond_64_bits",
            frame(
                R"({"call":"setPowerMode:scope:reply:","id":1,"args":[9223372036854775808,"-a"]})")},
        BadFrame{"null_for_string",
                 frame(R"({"call":"updateFromPath:reply:","id":1,"args":[null]})")},
        BadFrame{"missing_id", frame(R"({"call":"heartbeatWithReply:","args":[],"x":1})")},
        BadFrame{"zero_id", frame(R"({"call":"heartbeatWithReply:","id":0,"args":[]})")},
        BadFrame{"extra_key", frame(R"({"call":"heartbeatWithReply:","id":1,"args":[],"x":1})")},
        BadFrame{"reply_to_no_call", frame(R"({"reply":7,"value":null})")},
        BadFrame{"refusal_from_a_client", frame(R"({"refused":"no"})")},
        BadFrame{"nested_thirty_thousand_deep",
                 frame(R"({"call":"updateFromPath:reply:","id":1,"args":[)" +
                       std::string(30000, '[') + std::string(30000, ']') + "]}")}),
    [](const auto& info) { return info.param.name; });

TEST_F(XpcTest, GoodFramesAreAnsweredInOrderUntilABadOneComes) {
    serve();
    RawClient raw(kService);
    ASSERT_TRUE(raw.connected());
    // Two frames in one send: the server has to split them itself and answer each.
    raw.send(frame(R"({"call":"setMagSafeLED:reply:","id":1,"args":[4]})") +
             frame(R"({"call":"versionWithReply:","id":2,"args":[]})"));
    EXPECT_EQ(raw.readFrame(), R"({"reply":1,"value":null})");
    EXPECT_EQ(raw.readFrame(), R"({"reply":2,"value":"1.3.5"})");
    raw.send(frame("{broken"));
    // Both replies were read before the broken frame went out, so nothing is left to read before
    // the close.
    EXPECT_EQ(raw.readUntilClosed(), "");
    EXPECT_EQ(server->service->calls(),
              (std::vector<std::string>{"setMagSafeLED(4)", "versionWithReply()"}));
}

// A frame begun must arrive whole within the listener's time: one trickled a byte at a time is
// dropped with its connection before it is heard, while a frame sent in pieces within the time
// is answered.
TEST_F(XpcTest, AFrameTrickledByteByByteIsDroppedAndOneSentInPiecesInTimeIsHeard) {
    serve();
    // Set before either raw client connects, so the limit holds for both.
    listener->setFrameTimeLimit(300ms);
    const std::string call = frame(R"({"call":"heartbeatWithReply:","id":1,"args":[]})");

    RawClient slow(kService);
    ASSERT_TRUE(slow.connected());
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        // The frame has 51 bytes, so at 50 ms each it would take about 2.5 seconds. Every gap is
        // well below 300 ms, so only a limit on the whole frame can end this connection; one on
        // the pause between bytes would not.
        for (char b : call) {
            if (stop) return;
            slow.send(std::string(1, b));
            std::this_thread::sleep_for(50ms);
        }
    });
    auto rest = slow.readUntilClosed();
    // Lets the thread stop at its next byte, so the join does not wait for the rest of the frame.
    stop = true;
    drip.join();
    ASSERT_TRUE(rest.has_value()) << "the server did not close the connection";
    EXPECT_EQ(*rest, "");
    EXPECT_TRUE(server->service->calls().empty());

    RawClient pieces(kService);
    ASSERT_TRUE(pieces.connected());
    // The header and the first 6 bytes of the payload. The remainder follows after 100 ms, inside
    // the limit of 300 ms.
    pieces.send(call.substr(0, 10));
    std::this_thread::sleep_for(100ms);
    pieces.send(call.substr(10));
    auto reply = pieces.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, R"({"reply":1,"value":null})");
}

TEST_F(XpcTest, AClientThatStopsSendingEndsOnlyItsOwnConnection) {
    serve();
    RawClient raw(kService);
    ASSERT_TRUE(raw.connected());
    // No frame has been started, so this is a plain end of input, and the server ends that
    // connection on it.
    raw.finishSending();
    ASSERT_TRUE(server->signal.waitFor([&] { return server->invalidated == 1; }));
    auto good = client();
    good->proxy->heartbeatWithReply(good->optional("hb"));
    ASSERT_TRUE(good->waitForEvents(1));
}

// The same rules hold the other way: a server that answers wrongly loses its client.
TEST_F(XpcTest, AReplyOfTheWrongTypeInvalidatesTheClient) {
    // Serve by hand: accept one client, read its call, answer the version with a number.
    int listenFd = listenByHand();
    ASSERT_GE(listenFd, 0);

    auto cl = client();
    std::string answer = "unset";
    // This block records no event, so the event awaited below can only come from the error
    // handler.
    cl->proxy->versionWithReply([&](std::string v) { answer = v; });
    int fd = ::accept(listenFd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::xpc::wire::writeFrame(fd, R"({"admitted":true})"));
    std::string call;
    ASSERT_EQ(platform::xpc::wire::readFrame(fd, call), platform::xpc::wire::ReadResult::frame);
    // The client writes its keys in alphabetical order, while the frames built by hand above use
    // another order and are accepted too.
    EXPECT_EQ(call, R"({"args":[],"call":"versionWithReply:","id":1})");
    // The frame is well formed and answers a call that is open; only the value's type is wrong, a
    // number where the version must be a string.
    ASSERT_TRUE(platform::xpc::wire::writeFrame(fd, R"({"reply":1,"value":135})"));
    ASSERT_TRUE(cl->waitForEvents(1));
    EXPECT_EQ(cl->snapshot()[0],
              "error The connection to the service app.tidewarden.helper was invalidated: the peer "
              "sent a reply that "
              "is not a string");
    // The reply block never ran: the type is checked before the value is handed over.
    EXPECT_EQ(answer, "unset");
    ::close(fd);
    ::close(listenFd);
}

}  // namespace
}  // namespace tw::testing
