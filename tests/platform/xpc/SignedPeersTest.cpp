/*
 * Starts copies of the peer program as separate processes, signed in different ways, and checks
 * which client and service accept each other and what the refused end is told. A test signs a copy
 * with peer(), launches it with startServer() or startClient(), and reads the lines it prints:
 * "listening", "reply ...", "error ...", "call ...", "invalidated ...". In several tests one end
 * is the test process itself, through serve() or client(), so that its counts and events can be
 * read directly. A service has to be listening before its client starts, and a service process
 * runs until the test kills it.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "XpcFixture.hpp"
#include "platform/MacUsers.hpp"
#include "platform/security/Crypto.hpp"
#include "support/Subprocess.hpp"

namespace tw::testing {
namespace {

namespace crypto = platform::security::crypto;

// Goes both into the signatures and into the requirements below, so a copy signed for "OTHERTEAM1"
// differs from an accepted one in nothing but the team.
const std::string kTeam = "TWDEV00001";
const std::string kApp = "app.tidewarden.macos";
const std::string kHelper = "app.tidewarden.helper";

// What the helper installs for a developer-signed app, and what the app may ask of the helper.
const std::string kAppRequirement =
    "identifier \"" + kApp + "\" and anchor apple generic and certificate leaf[subject.OU] = \"" +
    kTeam + "\"";
// Differs from kAppRequirement in the identifier alone, so a copy signed as kApp by the same team
// passes one and fails the other.
const std::string kHelperRequirement =
    "identifier \"" + kHelper +
    "\" and anchor apple generic and certificate leaf[subject.OU] = \"" + kTeam + "\"";

// How a copy of the peer program is signed for a case.
struct PeerSigning {
    // Comes first, so {{kHelper, kTeam}} reads as a PeerSigning whose signer has that identifier
    // and team, with tamper left false.
    SignedMac::Signer signer;
    // Applied after signing: the copy keeps its signature, but its bytes no longer match it.
    bool tamper = false;
};

// Reads on until readLine() has no more to give, so a service that would keep running is killed
// before it is drained. Lines that waitForLine() has already taken do not turn up here again.
std::vector<std::string> drain(Subprocess& p) {
    std::vector<std::string> lines;
    while (auto line = p.readLine()) lines.push_back(*line);
    return lines;
}

// Keeps the order of the lines, so tests can compare the replies with the order of the calls.
std::vector<std::string> startingWith(const std::vector<std::string>& lines,
                                      const std::string& prefix) {
    std::vector<std::string> out;
    // rfind(prefix, 0) can match at position 0 and nowhere else, so a line that merely contains
    // the prefix further on is left out.
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return out;
}

class SignedPeersTest : public XpcTest {
  protected:
    // Signs first and tampers second. The other way round, the signature would cover the changed
    // byte and the copy would count as intact.
    std::filesystem::path peer(const std::string& name, const PeerSigning& how) {
        auto path = mac.signedCopy(testProgram("tw_test_peer"), name, how.signer);
        if (how.tamper) {
            // Change one letter of a text the program never uses, so it still runs.
            auto bytes = crypto::readFile(path);
            // Changing "usage" to "Usage" replaces one byte, so the file keeps its length and
            // layout.
            std::string needle = "usage: tw_test_peer";
            auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
            EXPECT_NE(at, bytes.end());
            *at = 'U';
            // The mode is given because the rewritten copy still has to be executable.
            crypto::writeFileAtomically(path, bytes, std::filesystem::perms(0755));
        }
        return path;
    }

    // With an empty requirement the option is left out and the service admits clients without
    // checking their code. ServerCheckTest relies on this, since its client is the unsigned test
    // process.
    std::unique_ptr<Subprocess> startServer(const std::filesystem::path& program,
                                            const std::string& requirement = "") {
        std::vector<std::string> argv{program.string(), "helper-server", "--service", kService};
        if (!requirement.empty()) {
            argv.push_back("--requirement");
            argv.push_back(requirement);
        }
        auto p = std::make_unique<Subprocess>(argv, mac.environment());
        // The socket exists once this line is printed, so a client started afterwards does not
        // race the service's start.
        EXPECT_TRUE(p->waitForLine("listening"));
        return p;
    }

    // Each call is one argument, a name with its values after colons: "limit:150" calls limit with
    // 150. An empty requirement means that the client does not check the service.
    std::unique_ptr<Subprocess> startClient(const std::filesystem::path& program,
                                            const std::string& requirement,
                                            std::vector<std::string> calls, bool hold = false) {
        std::vector<std::string> argv{program.string(), "helper-client", "--service", kService,
                                      "--privileged"};
        if (!requirement.empty()) {
            argv.push_back("--requirement");
            argv.push_back(requirement);
        }
        // Keeps the client alive after its calls are answered, so that a test can look at the open
        // connection and then kill the process.
        if (hold) argv.push_back("--hold");
        argv.insert(argv.end(), calls.begin(), calls.end());
        return std::make_unique<Subprocess>(argv, mac.environment());
    }
};

// Both ends check each other here: the service holds the app to kAppRequirement, and the app holds
// the service to kHelperRequirement.
TEST_F(SignedPeersTest, ASignedClientTalksToASignedServer) {
    auto server = startServer(peer("helper", {{kHelper, kTeam}}), kAppRequirement);
    auto client =
        startClient(peer("app", {{kApp, kTeam}}), kHelperRequirement,
                    {"version", "inhibit:true", "limit:150", "powermode:2:-c", "heartbeat"});
    // A limit of 150 lies outside 20–100, yet it comes back as a reply carrying a message, not as
    // an error line: errors are kept for a connection that failed.
    auto lines = drain(*client);
    EXPECT_EQ(startingWith(lines, "reply"),
              (std::vector<std::string>{"reply version 1.3.5", "reply inhibit null",
                                        "reply limit Limit must be 20–100", "reply powermode null",
                                        "reply heartbeat null"}));
    EXPECT_TRUE(startingWith(lines, "error").empty());

    // The client has ended by now, and the service names the connection it lost by the client's
    // process id.
    ASSERT_TRUE(server->waitForLine("invalidated " + std::to_string(client->pid())));
    server->signal(SIGKILL);
    (void)server->wait();
}

// Serves both suites: in ClientAdmissionTest the signing is the client's, in ServerCheckTest the
// service's.
struct ClientCase {
    // Names the test and also selects the expected refusal in toldOfItsCode(), so renaming a case
    // means changing it there too.
    std::string name;
    PeerSigning signing;
    bool admitted;
};
// GoogleTest finds this by argument type and prints the case by its name instead of dumping its
// bytes.
void PrintTo(const ClientCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientAdmissionTest : public SignedPeersTest,
                            public ::testing::WithParamInterface<ClientCase> {};

// What a refused client is told of its code, by case: the end of "its code does not satisfy the
// service's code requirement: the code at <its executable> ...".
std::string toldOfItsCode(const std::string& name) {
    // These three fail before the requirement's text matters. The other refused cases,
    // another_team, ad_hoc and wrong_identifier, have an intact signature that does not meet it,
    // so they are told the requirement itself.
    if (name == "untrusted_anchor") return "was not issued by this Mac's trust anchor";
    if (name == "unsigned") return "is not signed at all";
    if (name == "tampered_after_signing") return "was changed after it was signed";
    return "does not satisfy the requirement: " + kAppRequirement;
}

// The service runs in the test process, so what reached it can be read from its own records as
// well as from the client's output.
TEST_P(ClientAdmissionTest, OnlyTheAppOfTheSameTeamGetsAMessageThrough) {
    const auto& c = GetParam();
    serve(kAppRequirement);
    // This test process is not signed, so the client does not check the server here.
    auto client = startClient(peer("client", c.signing), "", {"heartbeat", "version"});
    auto lines = drain(*client);
    if (c.admitted) {
        EXPECT_EQ(startingWith(lines, "reply"),
                  (std::vector<std::string>{"reply heartbeat null", "reply version 1.3.5"}));
        // The service's own record shows that both calls arrived, in the order they were sent.
        EXPECT_EQ(server->service->calls(),
                  (std::vector<std::string>{"heartbeatWithReply()", "versionWithReply()"}));
        return;
    }
    // The client is told why, and both of its calls fail with that.
    const std::string refused =
        "error The connection to the service app.tidewarden.helper was invalidated: the service "
        "refused this program (its code does not satisfy the service's code requirement: ";
    auto errors = startingWith(lines, "error");
    // One error for each of the two calls: a refused connection must answer what is pending, not
    // leave it waiting.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], errors[1]);
    EXPECT_EQ(errors[0].rfind(refused, 0), 0u) << errors[0];
    // The closing parenthesis is part of the search, so the reason has to end there, with nothing
    // added after it.
    EXPECT_NE(errors[0].find(toldOfItsCode(c.name) + ")"), std::string::npos) << errors[0];
    EXPECT_TRUE(startingWith(lines, "reply").empty());
    // Two calls fail, but the connection is invalidated once.
    EXPECT_EQ(startingWith(lines, "invalidated").size(), 1u);
    // The server's counts and calls are shared with the code that handles its connections, so they
    // are read under its mutex.
    std::lock_guard lock(server->signal.mutex());
    EXPECT_EQ(server->asked, 0);
    EXPECT_TRUE(server->calls.empty());
}

// Each refused case departs from same_team in one point, so a failure shows which check let the
// client through. The case names become test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Clients, ClientAdmissionTest,
    ::testing::Values(
        ClientCase{.name = "same_team",
                   .signing = {.signer = {.identifier = kApp, .team = kTeam}},
                   .admitted = true},
        ClientCase{.name = "another_team",
                   .signing = {.signer = {.identifier = kApp, .team = "OTHERTEAM1"}},
                   .admitted = false},
        ClientCase{
            .name = "ad_hoc", .signing = {.signer = {.identifier = kApp}}, .admitted = false},
        ClientCase{.name = "wrong_identifier",
                   .signing = {.signer = {.identifier = "app.tidewarden.other", .team = kTeam}},
                   .admitted = false},
        ClientCase{.name = "untrusted_anchor",
                   .signing = {.signer = {.identifier = kApp, .team = kTeam, .trusted = false}},
                   .admitted = false},
        ClientCase{.name = "unsigned",
                   .signing = {.signer = {.identifier = kApp, .team = kTeam, .sign = false}},
                   .admitted = false},
        ClientCase{.name = "tampered_after_signing",
                   .signing = {.signer = {.identifier = kApp, .team = kTeam}, .tamper = true},
                   .admitted = false}),
    [](const auto& info) { return info.param.name; });

// The application checks the helper before it sends anything; the helper checks it back and
// refuses it while that check may still run. The refusal must reach the client as the refusal it
// is, not as a service that went away and should be waited for.
TEST_F(SignedPeersTest, ARefusalReachesAClientStillCheckingTheServiceAsARefusal) {
    // A large service takes the client a while to check, so the refusal comes first.
    auto padded = mac.scratch() / "padded-peer";
    std::filesystem::copy_file(testProgram("tw_test_peer"), padded);
    // Adds 64u << 20 = 67,108,864 zero bytes. This comes before signing, so the signature covers
    // the padding and the client has to go through it all.
    std::filesystem::resize_file(padded, std::filesystem::file_size(padded) + (64u << 20));
    auto server =
        startServer(mac.signedCopy(padded, "big-helper", {kHelper, kTeam}), kAppRequirement);
    // The identifier is right and the team is wrong, so the service refuses this client although
    // the client would accept the service.
    auto client =
        startClient(peer("client", {{kApp, "OTHERTEAM1"}}), kHelperRequirement, {"heartbeat"});
    auto lines = drain(*client);
    auto errors = startingWith(lines, "error");
    // One call was made, so one error is expected, and it must carry the refusal.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("error The connection to the service app.tidewarden.helper was "
                              "invalidated: the service refused this program (its code does not "
                              "satisfy the service's code requirement: ",
                              0),
              0u)
        << errors[0];
    server->signal(SIGKILL);
    (void)server->wait();
}

// A client refused for what its process is, not for its signature, is told that too.
TEST_F(SignedPeersTest, AClientRefusedForItsProcessIsToldWhy) {
    serve(kAppRequirement);
    // Signed just as the admitted client is, which leaves the environment as the one possible
    // cause of the refusal.
    auto program = peer("app", {{kApp, kTeam}});
    auto environment = mac.environment();
    // The folder does not exist, so the loader finds no library there and the program starts as
    // usual. The variable's presence is what counts.
    environment["LD_LIBRARY_PATH"] = "/nonexistent";
    // Built by hand because startClient() passes mac.environment() unchanged.
    Subprocess client(
        {program.string(), "helper-client", "--service", kService, "--privileged", "heartbeat"},
        environment);
    EXPECT_EQ(startingWith(drain(client), "error"),
              (std::vector<std::string>{
                  "error The connection to the service app.tidewarden.helper was invalidated: "
                  "the service refused this program (it was started with the loader variable "
                  "LD_LIBRARY_PATH)"}));
    std::lock_guard lock(server->signal.mutex());
    EXPECT_TRUE(server->calls.empty());
}

// The roles are swapped: the signed copy is the service, and the test process is the client that
// judges it.
class ServerCheckTest : public SignedPeersTest, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ServerCheckTest, TheClientSendsNothingToAServerThatIsNotTheHelper) {
    const auto& c = GetParam();
    auto serverProcess = startServer(peer("server", c.signing));
    auto cl = client(kHelperRequirement);
    // The callback records "hb null" if the reply comes, or an "error ..." event if the connection
    // fails, so one event is due either way.
    cl->proxy->heartbeatWithReply(cl->optional("hb"));
    ASSERT_TRUE(cl->waitForEvents(1));
    auto events = cl->snapshot();
    if (c.admitted) {
        EXPECT_EQ(events, std::vector<std::string>{"hb null"});
    } else {
        const std::string prefix =
            "error The connection to the service app.tidewarden.helper was invalidated: the "
            "process serving it does "
            "not satisfy the code requirement (";
        EXPECT_EQ(events[0].rfind(prefix, 0), 0u) << events[0];
        // Invalidation is reported apart from the failed call and may come after it, so it is
        // waited for, not read at once.
        EXPECT_TRUE(cl->signal.waitFor([&] { return cl->invalidations == 1; }));
    }
    // The server saw the connection come and go; only an admitted client's call reached it.
    ASSERT_TRUE(c.admitted ? serverProcess->waitForLine("call heartbeatWithReply()") : true);
    // Dropping the client closes its connection, and the service then prints the "invalidated"
    // line awaited next.
    cl.reset();
    ASSERT_TRUE(serverProcess->waitForLine("invalidated " + std::to_string(::getpid())));
    // Ends the service's output, without which drain() would not return.
    serverProcess->signal(SIGKILL);
    // For the admitted case the one "call" line was taken by the wait above, so a line left here
    // would mean a second call.
    EXPECT_TRUE(startingWith(drain(*serverProcess), "call").empty());
}

// As with the clients, each refused case changes one thing about the_helper. Here wrong_identifier
// is the app's own identifier: being signed by the same team is not enough to pass for the helper.
INSTANTIATE_TEST_SUITE_P(
    Servers, ServerCheckTest,
    ::testing::Values(
        ClientCase{.name = "the_helper",
                   .signing = {.signer = {.identifier = kHelper, .team = kTeam}},
                   .admitted = true},
        ClientCase{.name = "another_team",
                   .signing = {.signer = {.identifier = kHelper, .team = "OTHERTEAM1"}},
                   .admitted = false},
        ClientCase{
            .name = "ad_hoc", .signing = {.signer = {.identifier = kHelper}}, .admitted = false},
        ClientCase{.name = "wrong_identifier",
                   .signing = {.signer = {.identifier = kApp, .team = kTeam}},
                   .admitted = false},
        ClientCase{.name = "untrusted_anchor",
                   .signing = {.signer = {.identifier = kHelper, .team = kTeam, .trusted = false}},
                   .admitted = false},
        ClientCase{.name = "unsigned",
                   .signing = {.signer = {.identifier = kHelper, .team = kTeam, .sign = false}},
                   .admitted = false},
        ClientCase{.name = "tampered_after_signing",
                   .signing = {.signer = {.identifier = kHelper, .team = kTeam}, .tamper = true},
                   .admitted = false}),
    [](const auto& info) { return info.param.name; });

// No requirement is set on either end, so the program can be used without signing a copy.
TEST_F(SignedPeersTest, TheServerHearsOfAClientThatDies) {
    serve();
    auto clientProcess = startClient(testProgram("tw_test_peer"), "", {"heartbeat"}, true);
    ASSERT_TRUE(clientProcess->waitForLine("done"));
    {
        // Shows that the connection is still open and belongs to this client, so the invalidation
        // counted later comes from the kill. The block releases the mutex before that wait.
        std::lock_guard lock(server->signal.mutex());
        EXPECT_EQ(server->invalidated, 0);
        ASSERT_EQ(server->connections.size(), 1u);
        EXPECT_EQ(server->connections[0]->processIdentifier(), clientProcess->pid());
    }
    // SIGKILL cannot be caught, so the client has no chance to say goodbye, and the server has to
    // notice the closed socket.
    clientProcess->signal(SIGKILL);
    EXPECT_TRUE(server->signal.waitFor([&] { return server->invalidated == 1; }));
}

// One connection goes through both states: losing the service interrupts it but leaves it usable,
// and the next call, finding no service, invalidates it for good.
TEST_F(SignedPeersTest, AClientIsInterruptedWhenTheServerDiesAndInvalidatedWhenNoneComesBack) {
    auto serverProcess = startServer(testProgram("tw_test_peer"));
    auto cl = client();
    cl->proxy->heartbeatWithReply(cl->optional("first"));
    ASSERT_TRUE(cl->waitForEvents(1));
    EXPECT_EQ(cl->connection->processIdentifier(), serverProcess->pid());
    serverProcess->signal(SIGKILL);
    ASSERT_TRUE(cl->signal.waitFor([&] { return cl->interruptions == 1; }));
    // An interruption alone must not invalidate, or the second call below could not try to reach a
    // restarted service.
    EXPECT_EQ(cl->invalidations, 0);
    // A process's sockets close one by one as it dies; once it is reaped, none is left.
    ASSERT_TRUE(serverProcess->wait().has_value());

    cl->proxy->heartbeatWithReply(cl->optional("second"));
    ASSERT_TRUE(cl->waitForEvents(2));
    // Index 1 is the second call's event; the first call's reply stays at index 0.
    EXPECT_EQ(cl->snapshot()[1],
              "error The connection to the service app.tidewarden.helper was invalidated: no "
              "service named "
              "app.tidewarden.helper is running");
    EXPECT_TRUE(cl->signal.waitFor([&] { return cl->invalidations == 1; }));
}

}  // namespace
}  // namespace tw::testing
