// How an application judges a root daemon it may not look into: by the daemon's user, the folder
// of its socket, and the program the Mac's service launcher runs for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>

#include "platform/security/Crypto.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "platform/xpc/ServiceJob.hpp"
#include "support/SignedMac.hpp"
#include "support/Subprocess.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
namespace crypto = platform::security::crypto;
using platform::xpc::checkServiceJob;
using platform::xpc::CodeVerdicts;
using platform::xpc::PeerVerdict;
using platform::xpc::ServiceJob;
using platform::xpc::ServiceJobCheck;

const std::string kService = "app.tidewarden.helper";
const std::string kTeam = "TWDEV00001";
const std::string kProgram = "/Library/PrivilegedHelperTools/app.tidewarden.helper";
const std::string kRequirement =
    "identifier \"app.tidewarden.helper\" and anchor apple generic and "
    "certificate leaf[subject.OU] = \"" +
    kTeam + "\"";

// The case table below arranges the layout through the fixture's members, so they are public.
class ServiceJobTest : public ::testing::Test {
  public:
    SignedMac mac;
    fs::path folder = platform::xpc::serviceSocketPath(kService, true, 0).parent_path();
    fs::path program = mac.root() / kProgram.substr(1);
    int listening = -1;
    int client = -1;
    int served = -1;
    int folderFd = -1;
    std::optional<ServiceJob> job;
    CodeVerdicts verdicts;

  protected:
    void SetUp() override {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0755));
        fs::create_directories(program.parent_path());
        fs::copy_file(mac.signedCopy(testProgram("tw_test_peer"), "helper", {kService, kTeam}),
                      program);
        fs::permissions(program, fs::perms(0755));
        folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folderFd, 0);
        listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + kService;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listening, 4), 0);
        client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        served = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(served, 0);
        // The launcher's job runs this very process: it is the one at the other end.
        job = ServiceJob{kProgram, ::getpid()};
    }

    void TearDown() override {
        for (int fd : {listening, client, served, folderFd}) {
            if (fd >= 0) ::close(fd);
        }
    }

    PeerVerdict check() {
        ServiceJobCheck how;
        how.serviceName = kService;
        how.folderFd = folderFd;
        how.job = [this](const std::string& name) {
            EXPECT_EQ(name, kService);
            return job;
        };
        how.verdicts = &verdicts;
        auto peer = platform::xpc::peerCredentials(client);
        EXPECT_TRUE(peer);
        return checkServiceJob(client, *peer, platform::security::Requirement::parse(kRequirement),
                               how);
    }
};

struct JobCase {
    std::string name;
    std::function<void(ServiceJobTest&)> arrange;
    // Empty: satisfied; else a fragment of the refusal's reason.
    std::string refusal;
};
void PrintTo(const JobCase& c, std::ostream* os) {
    *os << c.name;
}

class ServiceJobCaseTest : public ServiceJobTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(ServiceJobCaseTest, TheDaemonIsJudgedByWhatTheClientCanSee) {
    const auto& c = GetParam();
    c.arrange(*this);
    auto verdict = check();
    if (c.refusal.empty()) {
        EXPECT_EQ(verdict.kind, PeerVerdict::Kind::satisfied) << verdict.reason;
        EXPECT_FALSE(verdict.pin);
        return;
    }
    EXPECT_EQ(verdict.kind, PeerVerdict::Kind::refused);
    EXPECT_NE(verdict.reason.find(c.refusal), std::string::npos) << verdict.reason;
}

void chmodAbove(ServiceJobTest& t, const fs::path& under, fs::perms mode) {
    fs::permissions(t.mac.root() / under, mode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceJobCaseTest,
    ::testing::Values(
        JobCase{"the_launchers_job", [](ServiceJobTest&) {}, ""},
        JobCase{"another_process", [](ServiceJobTest& t) { t.job->pid = 1; },
                "is not the one the Mac's service launcher runs for app.tidewarden.helper "
                "(process 1)"},
        JobCase{"a_job_that_runs_nothing", [](ServiceJobTest& t) { t.job->pid.reset(); },
                "is not the one the Mac's service launcher runs"},
        JobCase{"no_job", [](ServiceJobTest& t) { t.job.reset(); },
                "No job of the Mac's service launcher offers app.tidewarden.helper"},
        JobCase{"a_socket_folder_others_may_write",
                [](ServiceJobTest& t) { fs::permissions(t.folder, fs::perms(0777)); },
                "The folder of its socket could be changed by others: others may write to it"},
        JobCase{"a_folder_above_others_may_write",
                [](ServiceJobTest& t) { chmodAbove(t, "private", fs::perms(0777)); },
                "others may write to a folder above it"},
        JobCase{"a_sticky_folder_above",
                [](ServiceJobTest& t) {
                    chmodAbove(t, "private", fs::perms(0777) | fs::perms::sticky_bit);
                },
                ""},
        JobCase{"a_program_others_may_write",
                [](ServiceJobTest& t) { fs::permissions(t.program, fs::perms(0757)); },
                "is not a file only root can change"},
        JobCase{"a_program_folder_others_may_write",
                [](ServiceJobTest& t) { chmodAbove(t, "Library", fs::perms(0777)); },
                "could be changed by others: others may write to a folder above it"},
        JobCase{"a_link_for_a_program",
                [](ServiceJobTest& t) {
                    fs::rename(t.program, t.program.string() + ".real");
                    fs::create_symlink(t.program.string() + ".real", t.program);
                },
                "Couldn't read " + kProgram},
        JobCase{"another_programs_signature",
                [](ServiceJobTest& t) {
                    fs::remove(t.program);
                    fs::copy_file(t.mac.signedCopy(testProgram("tw_test_peer"), "other",
                                                   {"app.tidewarden.other", kTeam}),
                                  t.program);
                },
                "does not satisfy the requirement"},
        JobCase{"a_program_changed_after_signing",
                [](ServiceJobTest& t) {
                    auto bytes = crypto::readFile(t.program);
                    bytes[bytes.size() / 2] ^= 1;
                    crypto::writeFileAtomically(t.program, bytes, fs::perms(0755));
                },
                "was changed after it was signed"}),
    [](const auto& info) { return info.param.name; });

// Where nobody but root could write a folder, another user may still own one above the socket:
// that user could move the whole tree aside and put a socket of its own in the service's place.
TEST_F(ServiceJobTest, AFolderAboveOwnedByAnotherUserIsNotTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "Giving a folder to another user needs root.";
    ASSERT_EQ(::chown((mac.root() / "private").c_str(), 4242, 4242), 0);
    auto verdict = check();
    EXPECT_EQ(verdict.kind, PeerVerdict::Kind::refused);
    EXPECT_NE(verdict.reason.find("a folder above it belongs to user 4242"), std::string::npos)
        << verdict.reason;
}

// A folder too deep to walk up to the top is refused, and the walk leaves no descriptor open: the
// application judges daemons for as long as it runs.
TEST_F(ServiceJobTest, AFolderNestedTooDeepIsRefusedWithoutLeavingADescriptorOpen) {
    if (::geteuid() != 0) GTEST_SKIP() << "Only folders of root's are walked up to the top.";
    fs::path deep = mac.root() / "deep";
    for (int i = 0; i < 300; ++i) deep /= "d";
    fs::create_directories(deep);
    const int deepFd = ::open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(deepFd, 0);
    auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto before = openDescriptors();
    EXPECT_EQ(platform::xpc::folderOpenToOthers(deepFd),
              "the folders above it are nested too deep");
    EXPECT_EQ(openDescriptors(), before);
    ::close(deepFd);
}

// A daemon that ended while it was judged is being restarted: the client tries again instead of
// taking the refusal as the answer.
TEST_F(ServiceJobTest, ADaemonThatWentAwayIsGoneNotRefused) {
    job->pid = 1;
    ::close(served);
    served = -1;
    EXPECT_EQ(check().kind, PeerVerdict::Kind::gone);
}

// The program is read and hashed once while it stays the same file; a changed file is read again.
TEST_F(ServiceJobTest, TheProgramsVerdictIsKeptWhileTheFileStaysAsItWas) {
    ASSERT_EQ(check().kind, PeerVerdict::Kind::satisfied);
    EXPECT_EQ(verdicts.hits(), 0u);
    ASSERT_EQ(check().kind, PeerVerdict::Kind::satisfied);
    EXPECT_EQ(verdicts.hits(), 1u);

    auto bytes = crypto::readFile(program);
    bytes[bytes.size() / 2] ^= 1;
    crypto::writeFileAtomically(program, bytes, fs::perms(0755));
    auto verdict = check();
    EXPECT_EQ(verdict.kind, PeerVerdict::Kind::refused);
    EXPECT_NE(verdict.reason.find("was changed after it was signed"), std::string::npos);
    EXPECT_EQ(verdicts.hits(), 1u);
}

}  // namespace
}  // namespace tw::testing
