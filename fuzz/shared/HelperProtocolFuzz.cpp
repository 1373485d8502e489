// Messages of the helper's protocol as a client may send them, through the service end of a real
// connection: each line of the input is one frame. Whatever arrives, the connection decodes only
// calls of the protocol with arguments of their declared types, answers each call once with a
// reply to its id, and ends when the peer closes or misbehaves.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/log/Log.hpp"
#include "platform/xpc/ConnectionAccess.hpp"
#include "platform/xpc/Listener.hpp"
#include "platform/xpc/Wire.hpp"
#include "shared/HelperProtocol.hpp"

namespace xpc = tw::platform::xpc;
namespace wire = tw::platform::xpc::wire;
using tw::shared::TidewardenHelperProtocol;

namespace {

using Answer = xpc::Reply<std::optional<std::string>>;

// Answers every call at once, the way the helper answers a call it refuses.
class Service final : public TidewardenHelperProtocol {
  public:
    void versionWithReply(xpc::Reply<std::string> reply) override { reply("1"); }
    void setChargingInhibited(bool, Answer reply) override { reply(std::nullopt); }
    void setAdapterDisabled(bool, Answer reply) override { reply(std::nullopt); }
    void setMagSafeLED(std::uint8_t, Answer reply) override { reply(std::nullopt); }
    void setFirmwareChargeLimit(std::uint8_t, Answer reply) override { reply(std::nullopt); }
    void setSleepDisabled(bool, Answer reply) override { reply(std::nullopt); }
    void setPowerMode(std::int64_t, std::string, Answer reply) override { reply("refused"); }
    void setKeepLimitOnDisconnect(bool, Answer reply) override { reply(std::nullopt); }
    void heartbeatWithReply(Answer reply) override { reply(std::nullopt); }
    void resetToSafeStateWithReply(Answer reply) override { reply(std::nullopt); }
    void updateFromPath(std::string, Answer reply) override { reply("refused"); }
};

struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
};

// The ids of the calls among the frames (a reply may only ever answer one of them).
std::set<std::uint64_t> callIds(const std::vector<std::string>& frames) {
    std::set<std::uint64_t> ids;
    for (const auto& frame : frames) {
        auto j = nlohmann::json::parse(frame, nullptr, false);
        if (j.is_object() && j.contains("call") && j.contains("id") &&
            j["id"].is_number_unsigned()) {
            ids.insert(j["id"].get<std::uint64_t>());
        }
    }
    return ids;
}

// The threads of this process, from the kernel's own count.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    std::abort();
}

// The threads that stay for the life of the process (the fuzzer's own, clocks, shared queues),
// counted once they have all started.
int settledThreads = 0;

int runInput(const std::uint8_t* data, std::size_t size);

// Taken at the first input, once the fuzzer's threads run: one call through a connection starts
// whatever lives on after it, then the count settles.
void settle() {
    const std::string warmUp = R"({"call":"versionWithReply","id":1,"args":[]})";
    settledThreads = 1 << 20;
    runInput(reinterpret_cast<const std::uint8_t*>(warmUp.data()), warmUp.size());
    int previous = -1;
    for (int stable = 0; stable < 50;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int now = threadCount();
        stable = now == previous ? stable + 1 : 0;
        previous = now;
    }
    settledThreads = previous;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::platform::log::setConsoleEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (settledThreads == 0) settle();
    return runInput(data, size);
}

namespace {

int runInput(const std::uint8_t* data, std::size_t size) {
    if (size > 32 * 1024) return 0;
    std::vector<std::string> frames;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        auto end = input.find('\n');
        auto line = input.substr(0, end);
        if (!line.empty()) frames.emplace_back(line);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    const int client = fds[0];
    auto ended = std::make_shared<Ended>();
    std::weak_ptr<Service> service;
    {
        auto connection = xpc::detail::ConnectionAccess::makeServerConnection(
            "app.tidewarden.fuzz", fds[1], {::getpid(), ::getuid(), ::getgid()}, nullptr,
            xpc::Listener::kFrameTimeLimit, nullptr);
        connection->setExportedInterface(TidewardenHelperProtocol::xpcInterface());
        auto exported = std::make_shared<Service>();
        service = exported;
        connection->setExportedObject(std::move(exported));
        connection->setInvalidationHandler([ended] {
            std::lock_guard lock(ended->mutex);
            ended->ended = true;
            ended->changed.notify_all();
        });
        connection->resume();
        for (const auto& frame : frames) {
            if (!wire::writeFrame(client, frame)) break;
        }
        ::shutdown(client, SHUT_WR);
        std::unique_lock lock(ended->mutex);
        ended->changed.wait(lock, [&] { return ended->ended; });
    }

    // What the service wrote: its admission, then replies, each to a call that was sent.
    const auto ids = callIds(frames);
    std::string payload;
    if (wire::readFrame(client, payload) != wire::ReadResult::frame ||
        !xpc::detail::ConnectionAccess::isAdmission(payload)) {
        std::abort();
    }
    while (wire::readFrame(client, payload) == wire::ReadResult::frame) {
        auto j = nlohmann::json::parse(payload);
        if (!j.is_object() || j.size() != 2 || !j["reply"].is_number_unsigned()) std::abort();
        auto id = j["reply"].get<std::uint64_t>();
        if (!ids.count(id)) std::abort();
        const auto& value = j["value"];
        if (!value.is_null() && !value.is_string()) std::abort();
    }
    ::close(client);

    // The connection's threads end on their own after its invalidation handler ran. Until they
    // have, what they hold would read as a leak to the sanitizer's check after this input, so
    // the next input starts only once they are gone and the service was let go. A connection
    // that keeps either for seconds is a fault of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!service.expired() || threadCount() > settledThreads) {
        if (std::chrono::steady_clock::now() > deadline) std::abort();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

}  // namespace
