// A client of the helper daemon that the tests run as its own process, signed as the
// application (or not). It sends the calls named on its command line in order and prints one
// line per answer; with --hold it keeps its connection until SIGTERM.
//
//   version | inhibit:BOOL | adapter:BOOL | led:N | limit:N | sleep:BOOL | powermode:MODE:SCOPE
//   keep:BOOL | heartbeat | reset | update:PATH
//
// What a client might do to itself after its admission, each once every call before it was
// answered: load:LIBRARY (load a library), write:HOW (write to the first page of code of the
// library that "--map LIBRARY" loaded before the client connected, and leave it executable; HOW
// is "reprotect", making it writable and executable again, or "memory-file", writing through
// /proc/self/mem), write-fresh:LIBRARY (map LIBRARY's first page writable, write to it and
// make it executable), traced (a child attaches to the client as its debugger and stays),
// mapped:NAME (prints "mapped NAME yes" when a file whose path holds NAME is mapped, else "no").
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "../../support/LoadedCode.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/SignalSource.hpp"
#include "platform/process/MemoryProtection.hpp"
#include "platform/process/SealedStart.hpp"
#include "platform/xpc/Connection.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/HelperProtocol.hpp"

namespace dispatch = tw::platform::dispatch;
namespace xpc = tw::platform::xpc;
namespace HC = tw::shared::HelperConstants;
using tw::shared::TidewardenHelperProtocol;

namespace {

std::mutex gOutput;

void say(const std::string& line) {
    std::lock_guard lock(gOutput);
    std::cout << line << std::endl;
}

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "tw_test_helper_client: " << what << "\n";
    std::_Exit(70);
}

// The first page of `library`, mapped writable.
unsigned char* mapWritable(const std::string& library) {
    int fd = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + library);
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (page == MAP_FAILED) fail("cannot map " + library);
    return static_cast<unsigned char*>(page);
}

// A child that attaches to this process as its debugger, without stopping it, and stays attached
// until this process ends.
void attachDebugger() {
    int ready[2];
    if (::pipe(ready) != 0) fail("cannot make a pipe");
    const pid_t self = ::getpid();
    if (::fork() == 0) {
        char c = ::ptrace(PTRACE_SEIZE, self, nullptr, nullptr) == 0 ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        // Lets the client run on through every stop, with its signal, until it ends.
        int status = 0;
        while (::waitpid(self, &status, __WALL) == self && !WIFEXITED(status) &&
               !WIFSIGNALED(status)) {
            const int signal = WIFSTOPPED(status) && (status >> 16) == 0 ? WSTOPSIG(status) : 0;
            ::ptrace(PTRACE_CONT, self, nullptr,
                     reinterpret_cast<void*>(static_cast<long>(signal)));
        }
        std::_Exit(0);
    }
    char c = 0;
    if (::read(ready[0], &c, 1) != 1 || c != 'y') fail("the debugger cannot attach");
    ::close(ready[0]);
}

// Does what a step that is no call says to this process.
void act(const std::string& verb, const std::string& arg, unsigned char* mapped) {
    if (verb == "load") {
        if (::dlopen(arg.c_str(), RTLD_NOW) == nullptr) fail(::dlerror());
    } else if (verb == "write" && mapped != nullptr && arg == "reprotect") {
        if (::mprotect(mapped, 4096, PROT_READ | PROT_WRITE) != 0) fail("cannot unprotect");
        mapped[0] ^= 0xff;
        if (::mprotect(mapped, 4096, PROT_READ | PROT_EXEC) != 0) fail("cannot protect");
    } else if (verb == "write" && mapped != nullptr && arg == "memory-file") {
        int memory = ::open("/proc/self/mem", O_RDWR | O_CLOEXEC);
        unsigned char byte = mapped[0] ^ 0xff;
        if (memory < 0 || ::pwrite(memory, &byte, 1, reinterpret_cast<off_t>(mapped)) != 1)
            fail("cannot write through the memory file");
        ::close(memory);
    } else if (verb == "write-fresh") {
        unsigned char* page = mapWritable(arg);
        page[0] ^= 0xff;
        if (::mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0) fail("cannot protect");
    } else if (verb == "traced") {
        attachDebugger();
    } else if (verb == "mapped") {
        std::ifstream maps("/proc/self/maps");
        const std::string text{std::istreambuf_iterator<char>(maps), {}};
        say("mapped " + arg + (text.find(arg) != std::string::npos ? " yes" : " no"));
    } else {
        fail("cannot " + verb + " " + arg);
    }
}

bool isAction(const std::string& verb) {
    return verb == "load" || verb == "write" || verb == "write-fresh" || verb == "traced" ||
           verb == "mapped";
}

}  // namespace

int main(int argc, char** argv) {
    // As the application starts: a sealed start gives up its extra group first of all.
    if (auto start = tw::platform::process::enterSealedStart(); !start.failure.empty()) {
        std::cerr << start.failure << "\n";
        return 1;
    }
    // As the application does before it talks to the helper.
    tw::platform::process::protectProcessMemory();
    std::vector<std::string> calls;
    bool hold = false;
    unsigned char* mapped = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--hold") {
            hold = true;
        } else if (a == "--map" && i + 1 < argc) {
            mapped = tw::testing::firstPageOfLoadedCode(argv[++i]);
            if (mapped == nullptr) fail(std::string("cannot load ") + argv[i]);
        } else {
            calls.push_back(a);
        }
    }
    // As the application connects: to the system's launch daemon, which must be our helper.
    auto connection =
        xpc::Connection::create(std::string(HC::machServiceName), xpc::options::privileged);
    connection->setRemoteObjectInterface(TidewardenHelperProtocol::xpcInterface());
    connection->setCodeSigningRequirement(HC::helperRequirement);
    connection->resume();

    std::mutex m;
    std::condition_variable cv;
    std::size_t answered = 0;
    auto done = [&](const std::string& line) {
        say(line);
        std::lock_guard lock(m);
        ++answered;
        cv.notify_all();
    };
    auto proxy = std::dynamic_pointer_cast<TidewardenHelperProtocol>(
        connection->remoteObjectProxyWithErrorHandler(
            [&](const xpc::ConnectionError& e) { done(std::string("error ") + e.what()); }));
    auto reply = [&](const std::string& verb) {
        return [&, verb](std::optional<std::string> r) {
            done("reply " + verb + " " + r.value_or("null"));
        };
    };
    auto flag = [](const std::string& arg) { return arg == "true"; };
    auto byte = [](const std::string& arg) { return static_cast<std::uint8_t>(std::stoi(arg)); };
    std::size_t sent = 0;
    for (const auto& call : calls) {
        auto colon = call.find(':');
        std::string verb = call.substr(0, colon);
        std::string arg = colon == std::string::npos ? "" : call.substr(colon + 1);
        if (isAction(verb)) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return answered == sent; });
            act(verb, arg, mapped);
            continue;
        }
        ++sent;
        if (verb == "version") {
            proxy->versionWithReply([&](std::string v) {
                done("reply version " + v + " from " +
                     std::to_string(connection->processIdentifier()));
            });
        } else if (verb == "inhibit") {
            proxy->setChargingInhibited(flag(arg), reply(verb));
        } else if (verb == "adapter") {
            proxy->setAdapterDisabled(flag(arg), reply(verb));
        } else if (verb == "led") {
            proxy->setMagSafeLED(byte(arg), reply(verb));
        } else if (verb == "limit") {
            proxy->setFirmwareChargeLimit(byte(arg), reply(verb));
        } else if (verb == "sleep") {
            proxy->setSleepDisabled(flag(arg), reply(verb));
        } else if (verb == "powermode") {
            auto sep = arg.find(':');
            proxy->setPowerMode(std::stoll(arg.substr(0, sep)), arg.substr(sep + 1), reply(verb));
        } else if (verb == "keep") {
            proxy->setKeepLimitOnDisconnect(flag(arg), reply(verb));
        } else if (verb == "heartbeat") {
            proxy->heartbeatWithReply(reply(verb));
        } else if (verb == "reset") {
            proxy->resetToSafeStateWithReply(reply(verb));
        } else if (verb == "update") {
            proxy->updateFromPath(arg, reply(verb));
        } else {
            std::cerr << "tw_test_helper_client: unknown call " << call << "\n";
            return 64;
        }
    }
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return answered == sent; });
    }
    say("done");
    if (hold) {
        std::signal(SIGTERM, SIG_IGN);
        static dispatch::SignalSource terminate(SIGTERM, dispatch::Queue::main());
        terminate.setEventHandler([] { std::_Exit(0); });
        terminate.resume();
        dispatch::dispatchMain();
    }
    connection->invalidate();
    return 0;
}
