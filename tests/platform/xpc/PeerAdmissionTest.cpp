// Attacks on the service link by local programs that try to pass as the admitted application.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/xpc/ServiceDirectory.hpp"
#include "platform/xpc/XpcFixture.hpp"
#include "support/LoadedCode.hpp"
#include "support/OtherUsers.hpp"
#include "support/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

const std::string kTeam = "TWDEV00001";
const std::string kAppRequirement =
    "identifier \"app.tidewarden.macos\" and anchor apple generic and "
    "certificate leaf[subject.OU] = \"" +
    kTeam + "\"";
constexpr uid_t kNobody = 65534;

// Where in its file the page at `page` of this process lies, as the memory map says (-1 when
// no file's mapping holds it).
off_t offsetInMap(const void* page) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(page);
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0, end = 0;
        unsigned long long offset = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %llx", &start, &end, perms, &offset) == 4 &&
            start <= at && at < end) {
            return static_cast<off_t>(offset + (at - start));
        }
    }
    return -1;
}

// The first read-only page of `library` that holds no relocated data (its headers, at the start
// of the file), loaded at the place whose code starts at `code`.
unsigned char* readOnlyDataOf(const void* code, const fs::path& library) {
    std::ifstream maps("/proc/self/maps");
    const auto below = reinterpret_cast<std::uintptr_t>(code);
    unsigned char* found = nullptr;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0, end = 0;
        unsigned long long offset = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %llx", &start, &end, perms, &offset) == 4 &&
            std::string(perms) == "r--p" && offset == 0 && start < below &&
            line.ends_with(" " + library.string())) {
            found = reinterpret_cast<unsigned char*>(start);
        }
    }
    return found;
}

std::vector<std::string> drain(Subprocess& p) {
    std::vector<std::string> lines;
    while (auto line = p.readLine()) lines.push_back(*line);
    return lines;
}

class PeerAdmissionTest : public XpcTest {
  protected:
    fs::path app(const std::string& name) {
        return mac.signedCopy(testProgram("tw_test_intruder"), name,
                              {"app.tidewarden.macos", kTeam});
    }
    fs::path unsignedCopy(const std::string& name) {
        return mac.signedCopy(testProgram("tw_test_intruder"), name,
                              {"app.tidewarden.macos", kTeam, true, false});
    }
    std::vector<std::string> run(std::vector<std::string> argv,
                                 std::map<std::string, std::string> extra = {}) {
        auto environment = mac.environment();
        environment.insert(extra.begin(), extra.end());
        Subprocess p(std::move(argv), environment);
        return drain(p);
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(server->signal.mutex());
        return server->calls;
    }
};

TEST_F(PeerAdmissionTest, TheSignedApplicationGetsThrough) {
    serve(kAppRequirement);
    EXPECT_EQ(run({app("app").string(), "call", kService}), std::vector<std::string>{"answered"});
    EXPECT_EQ(calls(), std::vector<std::string>{"heartbeatWithReply()"});
}

// The application was admitted, then its process runs another program that kept the socket.
TEST_F(PeerAdmissionTest, AProgramExecutedByTheAdmittedProcessIsNotAdmitted) {
    serve(kAppRequirement);
    auto lines =
        run({app("app").string(), "exec-after-reply", kService, unsignedCopy("intruder").string()});
    EXPECT_EQ(lines, (std::vector<std::string>{"answered", "closed"}));
    EXPECT_EQ(calls(), std::vector<std::string>{"heartbeatWithReply()"});
}

// An unsigned program connects and hands the socket to a child, then becomes the application
// before the service gets to check it: the admitted process is the application, but the
// messages come from the child.
TEST_F(PeerAdmissionTest, AnotherProcessHoldingTheAdmittedProcesssSocketIsNotHeard) {
    serve(kAppRequirement);
    // A stranger with a large executable keeps the service busy while the trick is played.
    auto big = mac.scratch() / "big";
    fs::copy_file(testProgram("tw_test_intruder"), big);
    fs::resize_file(big, fs::file_size(big) + (160u << 20));
    Subprocess stranger({big.string(), "call", kService}, mac.environment());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The process that became the application stays; only its child reports.
    Subprocess intruder(
        {unsignedCopy("intruder").string(), "fork-exec", kService, app("app").string()},
        mac.environment());
    EXPECT_EQ(intruder.readLine(), "closed");
    EXPECT_EQ(drain(stranger), std::vector<std::string>{"closed"});
    EXPECT_TRUE(calls().empty());
}

// An unsigned program writes its call at once and then becomes the application, which the
// service then checks: the call was written by the program before.
TEST_F(PeerAdmissionTest, WhatAProcessWroteBeforeItWasCheckedIsNotHeard) {
    serve(kAppRequirement);
    // Strangers with large executables keep every checker busy, so that the service gets to
    // the intruder only after it has become the application.
    auto big = mac.scratch() / "big";
    fs::copy_file(testProgram("tw_test_intruder"), big);
    fs::resize_file(big, fs::file_size(big) + (250u << 20));
    std::vector<std::unique_ptr<Subprocess>> strangers;
    for (std::size_t i = 0; i < platform::xpc::Listener::kMaxChecksInFlight; ++i) {
        strangers.push_back(std::make_unique<Subprocess>(
            std::vector<std::string>{big.string(), "call", kService}, mac.environment()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Subprocess intruder(
        {unsignedCopy("intruder").string(), "write-then-exec", kService, app("app").string()},
        mac.environment());
    for (auto& stranger : strangers)
        EXPECT_EQ(stranger->readLine(std::chrono::seconds(60)), "closed");
    // Whichever program the service found, it must not take the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(calls().empty());
}

// Strangers choose what their check costs. Five of another user, with large executables whose
// signatures claim what the service asks (so that only hashing them finds them changed), must
// not keep the application waiting until all of theirs are done.
TEST_F(PeerAdmissionTest, TheApplicationIsNotCheckedBehindStrangers) {
    if (auto why = whyNoOtherUsers()) GTEST_SKIP() << *why;
    serve(kAppRequirement);
    auto large = mac.scratch() / "large";
    fs::copy_file(testProgram("tw_test_intruder"), large);
    fs::resize_file(large, fs::file_size(large) + (200u << 20));
    auto big = mac.signedCopy(large, "big", {"app.tidewarden.macos", kTeam});
    {
        std::fstream file(big, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(100 << 20);
        file.put('x');
    }
    // Installed as root installs the application, so that the strangers start sealed and get as
    // far as the hash: a copy of their own would be refused before it.
    ASSERT_EQ(::chown(big.c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod(big.c_str(), 02755), 0);
    openToOtherUsers(big.parent_path());
    openToOtherUsers(platform::xpc::serviceSocketPath(kService, true, 0).parent_path());
    std::vector<std::unique_ptr<Subprocess>> strangers;
    for (int i = 0; i < 5; ++i) {
        strangers.push_back(std::make_unique<Subprocess>(
            asOtherUser(4243, {big.string(), "call", kService}), mac.environment()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Subprocess application({app("app").string(), "call", kService}, mac.environment());
    EXPECT_EQ(application.readLine(std::chrono::seconds(60)), "answered");
    int stillChecked = 0;
    for (auto& stranger : strangers) {
        if (!stranger->readLine(std::chrono::milliseconds(20))) ++stillChecked;
    }
    EXPECT_GT(stillChecked, 0);
    for (auto& stranger : strangers) {
        auto line = stranger->readLine(std::chrono::seconds(60));
        EXPECT_TRUE(!line || *line == "closed");
    }
    EXPECT_EQ(calls(), std::vector<std::string>{"heartbeatWithReply()"});
}

TEST_F(PeerAdmissionTest, AnApplicationStartedWithLoaderVariablesIsRefused) {
    serve(kAppRequirement);
    auto library = testProgram("libtw_test_injected.so");
    for (const auto& variable : {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"}) {
        SCOPED_TRACE(variable);
        std::string value = std::string(variable) == "LD_LIBRARY_PATH"
                                ? library.parent_path().string()
                                : library.string();
        EXPECT_EQ(run({app("app").string(), "call", kService}, {{variable, value}}),
                  std::vector<std::string>{"closed"});
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(PeerAdmissionTest, AnApplicationUnderADebuggerIsRefused) {
    serve(kAppRequirement);
    EXPECT_EQ(
        run({unsignedCopy("debugger").string(), "trace", app("app").string(), "call", kService}),
        std::vector<std::string>{"closed"});
    EXPECT_TRUE(calls().empty());
}

struct LibraryCase {
    std::string name;
    uid_t owner;
    fs::perms mode;
    bool admitted;
    uid_t folderOwner = 0;  // of the folder the library lies in
};

class LibraryValidationTest : public PeerAdmissionTest,
                              public ::testing::WithParamInterface<LibraryCase> {
  protected:
    // A folder of the scratch space that belongs to `owner` (the scratch space itself for root).
    fs::path folderOwnedBy(uid_t owner) {
        if (owner == 0) return mac.scratch();
        auto folder = mac.scratch() / ("of-" + std::to_string(owner));
        fs::create_directories(folder);
        EXPECT_EQ(::chown(folder.c_str(), owner, owner), 0);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        return folder;
    }
};

TEST_P(LibraryValidationTest, OnlyLibrariesThatOnlyRootCanChangeMayBeLoaded) {
    const auto& c = GetParam();
    serve(kAppRequirement);
    auto library = folderOwnedBy(c.folderOwner) / ("lib" + c.name + ".so");
    fs::copy_file(testProgram("libtw_test_injected.so"), library);
    ASSERT_EQ(::chown(library.c_str(), c.owner, c.owner), 0);
    fs::permissions(library, c.mode);
    auto lines = run({app("app").string(), "dlopen", library.string(), kService});
    EXPECT_EQ(lines, std::vector<std::string>{c.admitted ? "answered" : "closed"});
    EXPECT_EQ(calls().size(), c.admitted ? 1u : 0u);
}

constexpr auto kRx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                     fs::perms::others_read | fs::perms::others_exec;

// The same rule holds for code loaded after admission: the next message of a client that loaded
// a library failing it is not heard, and its connection ends; a library that passes changes
// nothing.
TEST_P(LibraryValidationTest, ALibraryLoadedAfterAdmissionIsJudgedAtTheNextMessage) {
    const auto& c = GetParam();
    serve(kAppRequirement);
    auto library = folderOwnedBy(c.folderOwner) / ("lib" + c.name + "_later.so");
    fs::copy_file(testProgram("libtw_test_injected.so"), library);
    ASSERT_EQ(::chown(library.c_str(), c.owner, c.owner), 0);
    fs::permissions(library, c.mode);
    auto lines = run({app("app").string(), "call-dlopen-call", kService, library.string()});
    EXPECT_EQ(lines, (std::vector<std::string>{"answered", c.admitted ? "answered" : "closed"}));
    auto expected = std::vector<std::string>{"heartbeatWithReply()"};
    if (c.admitted) expected.push_back("setAdapterDisabled(true)");
    EXPECT_EQ(calls(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LibraryValidationTest,
    ::testing::Values(LibraryCase{"roots", 0, kRx, true},
                      LibraryCase{"another_users", kNobody, kRx, false},
                      LibraryCase{"group_writable", 0, kRx | fs::perms::group_write, false},
                      LibraryCase{"world_writable", 0, kRx | fs::perms::others_write, false},
                      // Root's own file, but another user may put another in its place.
                      LibraryCase{"roots_in_a_users_folder", 0, kRx, false, kNobody}),
    [](const auto& info) { return info.param.name; });

// A client that was admitted and then writes to code it has mapped from one of root's libraries,
// and leaves it executable, is not heard: not when the mapping reads in the memory map as it did
// before (made writable, written and made executable again, or written through the process's
// memory file), nor when it is a new one of a file that would pass.
TEST_F(PeerAdmissionTest, CodeTheClientWroteAfterItsAdmissionIsNotHeard) {
    auto library = mac.scratch() / "libroots_written.so";
    fs::copy_file(testProgram("libtw_test_injected.so"), library);
    fs::permissions(library, kRx);
    serve(kAppRequirement);
    const auto signedApp = app("app");
    std::size_t heard = 0;
    for (const std::string how : {"reprotect", "fresh", "memory-file"}) {
        SCOPED_TRACE(how);
        auto lines = run({signedApp.string(), "call-write-call", kService, library.string(), how});
        EXPECT_EQ(lines, (std::vector<std::string>{"answered", "closed"}));
        // Only each client's first call, the heartbeat, was heard.
        EXPECT_EQ(calls(), std::vector<std::string>(++heard, "heartbeatWithReply()"));
    }
}

// A debugger attached after the admission is seen at the next message.
TEST_F(PeerAdmissionTest, AClientADebuggerAttachedToAfterItsAdmissionIsNotHeard) {
    serve(kAppRequirement);
    EXPECT_EQ(run({app("app").string(), "call-traced-call", kService}),
              (std::vector<std::string>{"answered", "closed"}));
    EXPECT_EQ(calls(), std::vector<std::string>{"heartbeatWithReply()"});
}

// The pin of this very process, admitted over a socket pair: what a message costs while the code
// stays as it was checked, and what a change of the code brings about.
TEST(PeerPinTest, OnlyAChangedCodeMapIsCheckedAgainAndForeignCodeIsNotHeard) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto creds = platform::xpc::peerCredentials(pair[0]);
    ASSERT_TRUE(creds);
    auto verdict = platform::xpc::checkPeerProcess(pair[0], *creds);
    ASSERT_EQ(verdict.kind, platform::xpc::PeerVerdict::Kind::satisfied) << verdict.reason;
    const auto& pin = *verdict.pin;

    // Messages of a process whose code stays as it was pay for the comparison only.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(pin.changedCodeIn(), std::nullopt);
    EXPECT_EQ(pin.rechecks(), 0u);

    TempDir folder;
    auto copyOwnedBy = [&](const std::string& name, uid_t owner) {
        auto library = folder.path() / name;
        fs::copy_file(testProgram("libtw_test_injected.so"), library);
        EXPECT_EQ(::chown(library.c_str(), owner, owner), 0);
        fs::permissions(library, kRx);
        return library;
    };

    // A library only root can change: checked once, then heard as before.
    void* roots = ::dlopen(copyOwnedBy("libroots.so", 0).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(roots, nullptr) << ::dlerror();
    EXPECT_EQ(pin.changedCodeIn(), std::nullopt);
    EXPECT_EQ(pin.changedCodeIn(), std::nullopt);
    EXPECT_EQ(pin.rechecks(), 1u);

    // Another user's library is found at the next message.
    auto foreignPath = copyOwnedBy("libforeign.so", kNobody);
    void* foreign = ::dlopen(foreignPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(foreign, nullptr) << ::dlerror();
    auto why = pin.changedCodeIn();
    ASSERT_TRUE(why);
    EXPECT_NE(
        why->find(foreignPath.string() + ", which is not a system library only root can change"),
        std::string::npos)
        << *why;
    ::dlclose(foreign);

    // So is memory made executable that no file backs.
    const std::size_t size = 4096;
    void* page = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    ASSERT_EQ(::mprotect(page, size, PROT_READ | PROT_EXEC), 0);
    why = pin.changedCodeIn();
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("memory that no file backs"), std::string::npos) << *why;
    ::munmap(page, size);
    ::dlclose(roots);
    ::close(pair[0]);
    ::close(pair[1]);
}

// Of a process not started sealed (this one), what no new line of the memory map shows is still
// seen at the next message: a page of root's library that the process wrote to, however it did,
// and a debugger attached to it. And once the written page is gone, or back as its loader mapped
// it, the process is heard again: what counts is the code it has now.
TEST(PeerPinTest, WrittenCodeAndADebuggerAreSeenAtEveryMessageOfAClientNotStartedSealed) {
    TempDir folder;
    auto library = folder.path() / "libroots.so";
    fs::copy_file(testProgram("libtw_test_injected.so"), library);
    fs::permissions(library, kRx);
    int fd = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unsigned char* code = firstPageOfLoadedCode(library);
    ASSERT_NE(code, nullptr);
    const off_t codeOffset = offsetInMap(code);
    ASSERT_GE(codeOffset, 0);
    // The page as its loader maps it, from the file's code at its own place.
    auto mapBack = [&] {
        void* page =
            ::mmap(code, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_FIXED, fd, codeOffset);
        ASSERT_EQ(page, static_cast<void*>(code));
    };

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto creds = platform::xpc::peerCredentials(pair[0]);
    ASSERT_TRUE(creds);
    auto verdict = platform::xpc::checkPeerProcess(pair[0], *creds);
    ASSERT_EQ(verdict.kind, platform::xpc::PeerVerdict::Kind::satisfied) << verdict.reason;
    const auto& pin = *verdict.pin;
    EXPECT_EQ(pin.changedCodeIn(), std::nullopt);

    auto expectRefused = [&](const char* how, const std::string& because) {
        SCOPED_TRACE(how);
        auto why = pin.changedCodeIn();
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(because), std::string::npos) << *why;
        // Heard again once the page is gone, and once it is back where it belongs.
        ASSERT_EQ(::munmap(code, 4096), 0);
        EXPECT_EQ(pin.changedCodeIn(), std::nullopt);
        mapBack();
        EXPECT_EQ(pin.changedCodeIn(), std::nullopt);
    };
    const std::string written = library.string() + " that it changed in its own memory";

    // Made writable, written, made executable again: the map's line reads as it did.
    ASSERT_EQ(::mprotect(code, 4096, PROT_READ | PROT_WRITE), 0);
    code[0] ^= 0xff;
    ASSERT_EQ(::mprotect(code, 4096, PROT_READ | PROT_EXEC), 0);
    expectRefused("made writable and executable again", written);

    // Written through the process's own memory file, the mapping never writable.
    int memory = ::open("/proc/self/mem", O_RDWR | O_CLOEXEC);
    ASSERT_GE(memory, 0);
    unsigned char byte = code[0] ^ 0xff;
    ASSERT_EQ(::pwrite(memory, &byte, 1, reinterpret_cast<off_t>(code)), 1);
    expectRefused("written through the memory file", written);

    // The library's read-only data written through the memory file.
    unsigned char* data = readOnlyDataOf(code, library);
    ASSERT_NE(data, nullptr);
    byte = data[0] ^ 0xff;
    ASSERT_EQ(::pwrite(memory, &byte, 1, reinterpret_cast<off_t>(data)), 1);
    {
        auto why = pin.changedCodeIn();
        ASSERT_TRUE(why);
        EXPECT_NE(why->find("it changed the read-only data of " + library.string()),
                  std::string::npos)
            << *why;
        byte ^= 0xff;
        ASSERT_EQ(::pwrite(memory, &byte, 1, reinterpret_cast<off_t>(data)), 1);
        // Written back as it was, the page is still the process's own: still refused, until
        // the file's page is mapped there again.
        EXPECT_TRUE(pin.changedCodeIn());
        ASSERT_EQ(::mmap(data, 4096, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0),
                  static_cast<void*>(data));
        EXPECT_EQ(pin.changedCodeIn(), std::nullopt);
    }
    ::close(memory);

    // Root's code, but mapped where its loader would not have put it: another page of the same
    // file over this one, or this page at a place of its own.
    ASSERT_NE(::mmap(code, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_FIXED, fd, 0),
              MAP_FAILED);
    expectRefused("another page of the file over its code",
                  library.string() + " mapped where its loader would not have put it");
    void* elsewhere = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, codeOffset);
    ASSERT_NE(elsewhere, MAP_FAILED);
    {
        auto why = pin.changedCodeIn();
        ASSERT_TRUE(why);
        EXPECT_NE(why->find("mapped where its loader would not have put it"), std::string::npos)
            << *why;
        ::munmap(elsewhere, 4096);
        EXPECT_EQ(pin.changedCodeIn(), std::nullopt);
    }

    // A debugger that attaches without stopping the process.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t self = ::getpid();
    pid_t tracer = ::fork();
    if (tracer == 0) {
        char c = ::ptrace(PTRACE_SEIZE, self, nullptr, nullptr) == 0 ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        ::pause();
        std::_Exit(0);
    }
    char attached = 0;
    ASSERT_EQ(::read(ready[0], &attached, 1), 1);
    EXPECT_EQ(attached, 'y');
    auto why = pin.changedCodeIn();
    ::kill(tracer, SIGKILL);
    ::waitpid(tracer, nullptr, 0);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("it is being traced by process " + std::to_string(tracer)),
              std::string::npos)
        << *why;
    EXPECT_EQ(pin.changedCodeIn(), std::nullopt);

    ::close(fd);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(pair[0]);
    ::close(pair[1]);
}

// A copy of the intruder installed in `folder` as root installs the application (root's,
// set-group-ID to a group that owns nothing), started by `user` to hold a connection to a socket
// there (loading `library` first when one is given); `accepted` is this end, -1 when none came.
class SealedHolder {
  public:
    SealedHolder(const fs::path& folder, uid_t user, const std::string& library = {}) {
        const auto sealed = folder / "sealed";
        fs::copy_file(testProgram("tw_test_intruder"), sealed);
        if (::chown(sealed.c_str(), 0, kNobody) != 0 || ::chmod(sealed.c_str(), 02755) != 0) return;
        const auto socketPath = folder / "socket";
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        if (::bind(listening_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::chmod(socketPath.c_str(), 0777) != 0 || ::listen(listening_, 1) != 0)
            return;
        std::vector<std::string> argv{sealed.string(), "hold", socketPath.string()};
        if (!library.empty()) argv.push_back(library);
        client_ = std::make_unique<Subprocess>(asOtherUser(user, argv));
        if (client_->readLine(std::chrono::seconds(30)) != "connected") return;
        accepted = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~SealedHolder() {
        if (accepted >= 0) ::close(accepted);
        if (listening_ >= 0) ::close(listening_);
    }

    pid_t pid() const { return client_->pid(); }
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        return client_->readLine(timeout);
    }

    int accepted = -1;

  private:
    int listening_ = -1;
    std::unique_ptr<Subprocess> client_;
};

// A client of another user started sealed, which no process of its user can write to or trace,
// is judged at each message by its debugger, whether its memory is still closed to its user and
// the sizes of its memory and code: while those stay, its map and pages are not read again. So
// code it writes over and puts back itself is not seen at its messages (only code already running
// in it can do that, and the sealed start is what keeps its user's code out); code it maps that
// changes those sizes is. Once it opens its memory to its user it is not heard.
TEST(PeerPinTest, ASealedClientIsLookedAtWhollyOnlyWhenItsSizesChangeAndNotHeardOnceOpen) {
    if (auto why = whyNoOtherUsers()) GTEST_SKIP() << *why;
    TempDir folder;
    fs::permissions(folder.path(), fs::perms::owner_all | kRx);
    const auto library = folder.path() / "libroots.so";
    fs::copy_file(testProgram("libtw_test_injected.so"), library);
    fs::permissions(library, kRx);
    SealedHolder client(folder.path(), 4243, library.string());
    ASSERT_GE(client.accepted, 0);
    const int sock = client.accepted;
    auto creds = platform::xpc::peerCredentials(sock);
    ASSERT_TRUE(creds);
    EXPECT_EQ(creds->uid, 4243u);
    auto verdict = platform::xpc::checkPeerProcess(sock, *creds);
    ASSERT_EQ(verdict.kind, platform::xpc::PeerVerdict::Kind::satisfied) << verdict.reason;
    const auto& pin = *verdict.pin;

    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(pin.strangerIn(creds), std::nullopt);
        EXPECT_EQ(pin.changedCodeIn(), std::nullopt);
    }
    EXPECT_EQ(pin.wholeLooks(), 0u);

    // Its library's code written and put back: the sizes stay, and nothing more is looked at.
    ASSERT_EQ(::kill(client.pid(), SIGUSR2), 0);
    ASSERT_EQ(client.readLine(std::chrono::seconds(30)), "patched");
    EXPECT_EQ(pin.changedCodeIn(), std::nullopt);
    EXPECT_EQ(pin.wholeLooks(), 0u);

    // Memory that no file backs made code: its sizes change, and the whole look finds it.
    ASSERT_EQ(::kill(client.pid(), SIGHUP), 0);
    ASSERT_EQ(client.readLine(std::chrono::seconds(30)), "mapped");
    auto mapped = pin.changedCodeIn();
    ASSERT_TRUE(mapped);
    EXPECT_NE(mapped->find("memory that no file backs"), std::string::npos) << *mapped;
    EXPECT_EQ(pin.wholeLooks(), 1u);

    ASSERT_EQ(::kill(client.pid(), SIGUSR1), 0);
    ASSERT_EQ(client.readLine(std::chrono::seconds(30)), "dumpable");
    auto why = pin.changedCodeIn();
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("made its memory open to its user"), std::string::npos) << *why;
}

// A user whose own group is the one the installed executable grants gains no group by starting
// it: the start is never sealed, and the client is told why.
TEST(SealedStartTest, AUserWhoseOwnGroupTheExecutableGrantsCannotStartItSealed) {
    if (auto why = whyNoOtherUsers()) GTEST_SKIP() << *why;
    TempDir folder;
    fs::permissions(folder.path(), fs::perms::owner_all | kRx);
    SealedHolder client(folder.path(), kNobody);
    ASSERT_GE(client.accepted, 0);
    auto creds = platform::xpc::peerCredentials(client.accepted);
    ASSERT_TRUE(creds);
    EXPECT_EQ(creds->gid, kNobody);
    auto verdict = platform::xpc::checkPeerProcess(client.accepted, *creds);
    ASSERT_EQ(verdict.kind, platform::xpc::PeerVerdict::Kind::refused) << verdict.reason;
    EXPECT_NE(
        verdict.toldPeer.find("this program was not started sealed: its user's own group is " +
                              std::to_string(kNobody) + ", the group its executable grants"),
        std::string::npos)
        << verdict.toldPeer;
}

}  // namespace
}  // namespace tw::testing
