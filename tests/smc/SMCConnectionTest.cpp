/*
 * Tests an SMC connection from opening to use by several threads, against a simulated SMC in the
 * same process, small hand-written services, and a simulated Mac reached through a transport. Most
 * cases plant a key or a fault, run one operation, then compare the error it threw and the
 * requests the simulator recorded. A read or write needs the key's information first: the
 * in-process tests see that request before each one, while over the transport it is sent once per
 * connection and then kept. Tests that look at requests switch recording on beforehand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "macsim/InProcessMac.hpp"
#include "platform/iokit/IOKit.hpp"
#include "platform/mac/MacHardware.hpp"
#include "smc/SMCConnection.hpp"
#include "smc/SMCError.hpp"
#include "smc/SMCRecord.hpp"
#include "support/macsim/InstalledMac.hpp"

namespace tw::smc {
namespace {

namespace iokit = platform::iokit;
using macsim::SimulatedSMC;
using macsim::profiles::appleSilicon;
using tw::testing::InstalledMac;

// Runs `operation` and answers the SMCError it threw (none when it did not throw).
template <typename F>
std::optional<SMCError> errorOf(F&& operation) {
    // Only SMCError is caught. Any other exception leaves this helper and fails the test, so a
    // wrong type cannot pass for success.
    try {
        operation();
    } catch (const SMCError& error) {
        return error;
    }
    return std::nullopt;
}

// Reduces requests to their command bytes, so that a test can compare the kind and order of
// exchanges in one go: {9, 6} is a key info request followed by a write.
std::vector<std::uint8_t> commandsOf(const std::vector<SimulatedSMC::Request>& requests) {
    std::vector<std::uint8_t> commands;
    for (const auto& r : requests) commands.push_back(r.command);
    return commands;
}

TEST(SMCConnectionOpenTest, WithoutAnSMCServiceOpeningFailsWithNotFound) {
    // The constructor does the opening, so declaring a connection is the whole operation under
    // test.
    auto error = errorOf([] { SMCConnection connection; });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, SMCError::openFailed(iokit::kReturnNotFound));
    EXPECT_STREQ(error->what(), "Could not open AppleSMC (0xe00002f0)");
}

TEST(SMCConnectionOpenTest, AServiceThatRefusesTheUserClientGivesItsCode) {
    // A service that can be found but turns down the open. Its call method answers a different
    // code, so the sentence checked below can only come from the refusal.
    struct Refusing : iokit::Service {
        iokit::ReturnCode open(const iokit::Caller&, std::uint32_t) override {
            return iokit::kReturnNotPrivileged;
        }
        iokit::ReturnCode callStructMethod(const iokit::Caller&, std::uint32_t,
                                           std::span<const std::uint8_t>, std::span<std::uint8_t>,
                                           std::size_t&) override {
            return iokit::kReturnError;
        }
    };
    iokit::ServiceRegistration registration("AppleSMC", std::make_shared<Refusing>());
    auto error = errorOf([] { SMCConnection connection; });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Could not open AppleSMC (0xe00002c1)");
}

class SMCConnectionTest : public ::testing::Test {
  protected:
    // Members are built in this order, so the simulated Mac is in place when the connection opens,
    // and the connection is destroyed while the Mac is still there. Swapped, the constructor would
    // find no service.
    InstalledMac mac_{appleSilicon};
    SMCConnection connection_;
};

TEST_F(SMCConnectionTest, KeyInfoAndReadGoThroughTheUserClient) {
    EXPECT_EQ(connection_.keyInfo("CHTE"), (SMCConnection::KeyInfo{4, "ui32"}));
    EXPECT_EQ(connection_.keyInfo("ACLC"), (SMCConnection::KeyInfo{1, "ui8 "}));

    const SMCValue temperature = connection_.read("TB0T");
    EXPECT_EQ(temperature.key, "TB0T");
    EXPECT_EQ(temperature.dataType, "flt ");
    EXPECT_EQ(temperature.numericValue(), 30.5);

    // 12345 is 0x3039, two different bytes, so a value decoded in the wrong order would come out
    // as 0x3930, which is 14640.
    mac_.smc().setNumber("B0AV", 12345);
    const SMCValue voltage = connection_.read("B0AV");
    EXPECT_EQ(voltage.bytes, mac_.smc().key("B0AV")->bytes);
    EXPECT_EQ(voltage.byteOrder, byteOrderFor(currentMacChip()));
    EXPECT_EQ(voltage.integerValue(), 12345u);
    EXPECT_TRUE(connection_.hasKey("B0AV"));
    EXPECT_FALSE(connection_.hasKey("BCLM"));
}

TEST_F(SMCConnectionTest, EmptyKeyReadsAsNoBytesAndDoesNotCountAsPresent) {
    mac_.smc().putKey({"CH0B", "hex_", 0, {}, false});
    EXPECT_EQ(connection_.keyInfo("CH0B").size, 0u);
    EXPECT_TRUE(connection_.read("CH0B").bytes.empty());
    // Key info succeeds for this key and reports size 0, so presence takes more than a successful
    // answer: the size must not be zero.
    EXPECT_FALSE(connection_.hasKey("CH0B"));
}

TEST_F(SMCConnectionTest, KeyLongerThan32BytesReadsAsItsFirst32) {
    std::vector<std::uint8_t> bytes(40);
    // The bytes count from 1 to 40, so a shifted or wrongly cut read would differ from the
    // expected 1 to 32.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    mac_.smc().putKey({"LONG", "ch8*", 40, bytes, false});
    // The reported size stays at the declared 40; only the data that read returns is cut.
    EXPECT_EQ(connection_.keyInfo("LONG").size, 40u);
    EXPECT_EQ(connection_.read("LONG").bytes,
              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 32));
}

// How a failed exchange is reported, for each operation and whichever request of it fails.
struct MappingCase {
    const char* name;
    SimulatedSMC::Fault fault;
    SMCError expected;
};

TEST_F(SMCConnectionTest, FailuresMapInOrderUnknownKeyThenCallResultThenResultByte) {
    const iokit::ReturnCode down = iokit::kReturnNotResponding;
    // Each fault pairs a call result with a result byte. Rows that set both fix the precedence:
    // {down, 0x84} reports a missing key, while {down, 0x85} reports the call's code and drops the
    // byte. The last row shows that the byte is widened without a sign, so 0xFE gives 254 and not
    // -2.
    const MappingCase cases[] = {
        {"unknown key", {0, 0x84}, SMCError::keyNotFound("ACLC")},
        {"unknown key wins over a failed call", {down, 0x84}, SMCError::keyNotFound("ACLC")},
        {"failed call", {down, 0}, SMCError::callFailed("ACLC", down)},
        {"failed call wins over the result byte", {down, 0x85}, SMCError::callFailed("ACLC", down)},
        {"result byte", {0, 0x85}, SMCError::callFailed("ACLC", 0x85)},
        {"result byte above 127", {0, 0xFE}, SMCError::callFailed("ACLC", 254)},
    };
    using Command = SMCCommand;
    const std::vector<std::uint8_t> one = {0x02};
    struct Operation {
        const char* name;
        std::optional<Command> failing;  // the request that fails; none: every request
        std::function<void()> run;
    };
    const Operation operations[] = {
        {"keyInfo", std::nullopt, [&] { connection_.keyInfo("ACLC"); }},
        {"read", std::nullopt, [&] { connection_.read("ACLC"); }},
        {"read, second request", Command::readKey, [&] { connection_.read("ACLC"); }},
        {"write", std::nullopt, [&] { connection_.write("ACLC", one); }},
        {"write, second request", Command::writeKey, [&] { connection_.write("ACLC", one); }},
    };
    for (const auto& operation : operations) {
        // The case is copied, because its fault is narrowed to one command below and the next
        // operation needs it unchanged.
        for (auto c : cases) {
            SCOPED_TRACE(std::string(operation.name) + ": " + c.name);
            // Without a command the fault hits every request for the key, so the operation already
            // fails at key info. With one, key info succeeds and the second request fails, and the
            // mapped error must be the same.
            c.fault.command = operation.failing;
            // Clearing first leaves only this case's fault in force.
            mac_.smc().clearFaults();
            mac_.smc().injectFault("ACLC", c.fault);
            EXPECT_EQ(errorOf(operation.run), c.expected);
            // hasKey asks for key info alone, so only a failing key info hides the key.
            EXPECT_EQ(connection_.hasKey("ACLC"), operation.failing.has_value());
        }
    }
    mac_.smc().clearFaults();
    EXPECT_EQ(mac_.smc().switchState().led, 0) << "no failed write may change the light";
}

TEST_F(SMCConnectionTest, CallFailureCodesReadAsSignedDecimal) {
    // The code is 0xe00002c2, and as a signed 32-bit number that is 3758097090 - 4294967296 =
    // -536870206. Open failures print their code in hexadecimal instead.
    mac_.smc().injectFault("CHTE", {iokit::kReturnBadArgument, 0});
    auto error = errorOf([&] { connection_.read("CHTE"); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "SMC call for CHTE failed (-536870206)");
}

TEST_F(SMCConnectionTest, WriteChecksTheSizeFirstAndThenWritesExactlyThoseBytes) {
    mac_.smc().setRecording(true);
    connection_.write("CHTE", std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00});
    EXPECT_TRUE(mac_.smc().switchState().chargingInhibited);
    const auto requests = mac_.smc().requests();
    // Key info goes first to learn the size, 4, which the write then has to match and carries as
    // its data size.
    EXPECT_EQ(commandsOf(requests), (std::vector<std::uint8_t>{9, 6}));
    EXPECT_EQ(requests[1].dataSize, 4u);
    EXPECT_EQ(requests[1].bytes, (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00}));
}

TEST_F(SMCConnectionTest, WrongSizedWriteIsRefusedBeforeAnythingIsSent) {
    mac_.smc().setRecording(true);
    auto error = errorOf([&] { connection_.write("ACLC", std::vector<std::uint8_t>{0x04, 0x00}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, SMCError::sizeMismatch("ACLC", 1, 2));
    EXPECT_STREQ(error->what(), "SMC key ACLC expects 1 bytes, got 2");
    // Finding out that the key takes 1 byte costs one key info request; the two bytes are refused
    // after it, so no write follows.
    EXPECT_EQ(commandsOf(mac_.smc().requests()), std::vector<std::uint8_t>{9});
    EXPECT_EQ(mac_.smc().switchState().led, 0);
}

TEST_F(SMCConnectionTest, WriteLongerThan32BytesNeverReachesTheSMC) {
    // The key is declared with 33 bytes to match the write. The size check therefore passes, and
    // it is the 32-byte limit on a request that refuses it.
    mac_.smc().putKey({"LONG", "ch8*", 33, {}, true});
    mac_.smc().setRecording(true);
    auto error = errorOf([&] { connection_.write("LONG", std::vector<std::uint8_t>(33, 0xAA)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, SMCError::callFailed("LONG", iokit::kReturnBadArgument));
    EXPECT_EQ(commandsOf(mac_.smc().requests()), std::vector<std::uint8_t>{9});
    // The key was added without bytes and reads as 33 zeros, so a single 0xAA here would mean that
    // part of the write got in.
    EXPECT_EQ(mac_.smc().key("LONG")->bytes, std::vector<std::uint8_t>(33, 0));
}

TEST_F(SMCConnectionTest, WriteRefusedByTheMacIsACallFailure) {
    // The authorizer turns every caller away, and the refusal comes back as the call's own code
    // rather than as a result byte.
    mac_.smc().setWriteAuthorizer([](const iokit::Caller&) { return false; });
    auto error = errorOf([&] { connection_.write("CHIE", std::vector<std::uint8_t>{0x08}); });
    // The optional is compared directly: an empty one equals no error, so a write that went
    // through would fail here too.
    EXPECT_EQ(error, SMCError::callFailed("CHIE", iokit::kReturnNotPrivileged));
    EXPECT_FALSE(mac_.smc().switchState().adapterDisabled);
}

TEST_F(SMCConnectionTest, AllKeysWalksTheKeyTableInIndexOrder) {
    EXPECT_EQ(connection_.allKeys(), mac_.smc().keyNames());
}

TEST_F(SMCConnectionTest, AllKeysSkipsIndexesThatFail) {
    auto expected = mac_.smc().keyNames();
    // One index fails by its call result and the next by its result byte; the walk has to step
    // over both kinds and go on.
    mac_.smc().injectIndexFault(2, {iokit::kReturnNotResponding, 0});
    mac_.smc().injectIndexFault(3, {0, 0x85});
    // The end of the range is exclusive, so this drops positions 2 and 3 and keeps the others in
    // order.
    expected.erase(expected.begin() + 2, expected.begin() + 4);
    EXPECT_EQ(connection_.allKeys(), expected);
}

TEST_F(SMCConnectionTest, AllKeysIsEmptyUnlessKeyCountIsAnIntegerFrom1To9999) {
    auto& smc = mac_.smc();
    // Taken before any case changes #KEY, as the reference for the case that still walks the
    // table.
    const auto realKeys = smc.keyNames();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool empty;
    };
    const Case cases[] = {
        {"#KEY reads 0", [&] { smc.setNumber("#KEY", 0); }, true},
        {"#KEY reads 10000", [&] { smc.setNumber("#KEY", 10000); }, true},
        {"#KEY cannot be read",
         [&] {
             smc.injectFault("#KEY", {iokit::kReturnError, 0});
         },
         true},
        {"#KEY is not an integer type",
         [&] {
             // These bytes are the float 1.0, a number within the limits, so it is the type alone
             // that makes the walk refuse this count.
             smc.putKey({"#KEY", "flt ", 4, {0x00, 0x00, 0x80, 0x3F}, false});
         },
         true},
        {"#KEY is missing", [&] { smc.removeKey("#KEY"); }, true},
        // The upper limit still walks; indexes past the table answer a failure and are skipped.
        {"#KEY reads 9999", [&] { smc.setNumber("#KEY", 9999); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto keys = connection_.allKeys();
        if (c.empty) {
            EXPECT_TRUE(keys.empty());
        } else {
            EXPECT_EQ(keys, realKeys);
        }
        // The cases share one simulated SMC and one connection, so both the faults and the
        // definition of #KEY are put back before the next case.
        smc.clearFaults();
        smc.putKey({"#KEY", "ui32", 4, {}, false});  // back to the true count
    }
}

// A user client that notes which thread sent each request, to see exchanges interleave.
class Witness : public iokit::Service {
  public:
    explicit Witness(std::shared_ptr<SimulatedSMC> smc) : smc_(std::move(smc)) {}

    iokit::ReturnCode callStructMethod(const iokit::Caller& caller, std::uint32_t selector,
                                       std::span<const std::uint8_t> input,
                                       std::span<std::uint8_t> output,
                                       std::size_t& outputSize) override {
        // This copies a whole SMCRecord, so it relies on the input being at least that long.
        // Copying also avoids reading the record through a pointer that may not be aligned for it.
        SMCRecord request;
        std::memcpy(&request, input.data(), sizeof(request));
        {
            // The lock covers only the log entry and is released before the call is forwarded.
            // Held any longer, it would keep the threads apart by itself and hide whether the
            // connection does so.
            std::lock_guard lock(mutex_);
            log_.push_back(
                {std::this_thread::get_id(), request.command, request.key, request.index});
        }
        std::this_thread::yield();  // invite another thread in between
        return smc_->callStructMethod(caller, selector, input, output, outputSize);
    }

    struct Entry {
        std::thread::id thread;
        std::uint8_t command;
        std::uint32_t key;
        std::uint32_t index;
    };
    std::vector<Entry> log() {
        // The log is copied under the lock, so the caller can walk it without holding anything.
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    std::shared_ptr<SimulatedSMC> smc_;
    std::mutex mutex_;
    std::vector<Entry> log_;
};

// The connection as our programs use it against the simulated Mac's daemon: every exchange is a
// round trip, and the user client keeps the key information it was given.
class SMCConnectionOverTheMacTest : public ::testing::Test {
  protected:
    // Runs f on the simulated SMC inside withMachine. The plain auto return type drops references,
    // so an answer such as the request list comes back as a copy.
    template <class F>
    auto smc(F&& f) {
        return mac_->withMachine([&](macsim::Machine& m) { return f(m.smc()); });
    }
    // No connection is opened here. Each test makes its own, because what a connection already
    // knows decides which requests it sends.
    void SetUp() override {
        smc([](SimulatedSMC& s) { s.setRecording(true); });
    }
    // Reading also empties the log, so each call answers just the requests made since the call
    // before it.
    std::vector<std::uint8_t> commandsSeen() {
        return smc([](SimulatedSMC& s) {
            auto commands = commandsOf(s.requests());
            s.clearRequests();
            return commands;
        });
    }

    std::shared_ptr<macsim::InProcessMac> mac_ = macsim::InProcessMac::create(appleSilicon, 0);
    // This takes its transport from mac_, which therefore has to be declared first.
    platform::mac::MacHardwareInstallation hardware_{std::string(kSMCServiceClass),
                                                     mac_->transport()};
};

constexpr std::uint8_t kInfo = std::uint8_t(SMCCommand::keyInfo);
constexpr std::uint8_t kRead = std::uint8_t(SMCCommand::readKey);
constexpr std::uint8_t kWrite = std::uint8_t(SMCCommand::writeKey);

TEST_F(SMCConnectionOverTheMacTest, AKeysInformationIsAskedOncePerConnection) {
    SMCConnection connection;
    // A presence check, then reads: the information once, then one exchange per read.
    EXPECT_TRUE(connection.hasKey("B0AV"));
    connection.read("B0AV");
    connection.read("B0AV");
    // Answered from the kept information: the list below has a single key info request at its
    // start and none after the reads.
    EXPECT_EQ(connection.keyInfo("B0AV").size, 2u);
    EXPECT_EQ(commandsSeen(), (std::vector<std::uint8_t>{kInfo, kRead, kRead}));
    // A write checks the size against the kept information and sends only the write.
    const std::vector<std::uint8_t> on = {1, 0, 0, 0}, off = {0, 0, 0, 0};
    connection.write("CHTE", on);
    connection.write("CHTE", off);
    EXPECT_EQ(commandsSeen(), (std::vector<std::uint8_t>{kInfo, kWrite, kWrite}));
    EXPECT_FALSE(smc([](SimulatedSMC& s) { return s.switchState().chargingInhibited; }));
    // The size check still refuses a wrong count before anything is sent.
    EXPECT_EQ(errorOf([&] { connection.write("CHTE", std::vector<std::uint8_t>{1}); }),
              SMCError::sizeMismatch("CHTE", 4, 1));
    EXPECT_TRUE(commandsSeen().empty());

    // A new connection starts knowing nothing.
    SMCConnection second;
    second.read("B0AV");
    EXPECT_EQ(commandsSeen(), (std::vector<std::uint8_t>{kInfo, kRead}));
}

// Reads and writes always reach the Mac, so a fault on them fails them even when the key's
// information is known; a fault on the information fails only a connection that must still ask.
TEST_F(SMCConnectionOverTheMacTest, FaultsOnReadsAndWritesStillFailThem) {
    const iokit::ReturnCode down = iokit::kReturnNotResponding;
    struct Case {
        const char* name;
        SimulatedSMC::Fault fault;
        SMCError expected;
    };
    const Case cases[] = {
        {"read refused", {down, 0, SMCCommand::readKey}, SMCError::callFailed("ACLC", down)},
        {"write refused", {0, 0x85, SMCCommand::writeKey}, SMCError::callFailed("ACLC", 0x85)},
        {"every request refused", {down, 0}, SMCError::callFailed("ACLC", down)},
        {"key gone", {0, 0x84}, SMCError::keyNotFound("ACLC")},
    };
    const std::vector<std::uint8_t> one = {0x02};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SMCConnection connection;
        connection.keyInfo("ACLC");  // the information is known from here on
        smc([&](SimulatedSMC& s) { s.injectFault("ACLC", c.fault); });
        // A fault without a command counts for both operations. With readKey set, the read must
        // fail and the write on the same connection must still go through, and the reverse for
        // writeKey.
        const bool readFails = !c.fault.command || *c.fault.command == SMCCommand::readKey;
        const bool writeFails = !c.fault.command || *c.fault.command == SMCCommand::writeKey;
        EXPECT_EQ(errorOf([&] { connection.read("ACLC"); }),
                  readFails ? std::optional(c.expected) : std::nullopt);
        EXPECT_EQ(errorOf([&] { connection.write("ACLC", one); }),
                  writeFails ? std::optional(c.expected) : std::nullopt);
        // A connection that has to ask for the information first fails there.
        SMCConnection fresh;
        // A fault tied to a read or write lets key info pass, so the key counts as present; a
        // fault on every request stops the question itself.
        EXPECT_EQ(fresh.hasKey("ACLC"), c.fault.command.has_value());
        smc([](SimulatedSMC& s) { s.clearFaults(); });
        // Not wrapped in errorOf, so a throw would fail the test: an earlier failure must not
        // leave the connection unusable.
        connection.read("ACLC");
    }
}

// An answer that found no key (or failed) is never kept: the key may be asked for again, and a
// key the Mac gains later is seen.
TEST_F(SMCConnectionOverTheMacTest, AKeyNotFoundIsAskedForAgain) {
    SMCConnection connection;
    EXPECT_FALSE(connection.hasKey("ZZZZ"));
    // The read gives up at key info, which is why two of those requests and no read are expected.
    EXPECT_EQ(errorOf([&] { connection.read("ZZZZ"); }), SMCError::keyNotFound("ZZZZ"));
    EXPECT_EQ(commandsSeen(), (std::vector<std::uint8_t>{kInfo, kInfo}));

    smc([](SimulatedSMC& s) {
        s.injectFault("B0AV", {iokit::kReturnNotResponding, 0, SMCCommand::keyInfo});
    });
    // A failing call makes hasKey answer false instead of throwing, just as a missing key does.
    EXPECT_FALSE(connection.hasKey("B0AV"));
    smc([](SimulatedSMC& s) { s.clearFaults(); });
    EXPECT_TRUE(connection.hasKey("B0AV"));
    // Drops the requests made so far, so that the last list covers ZZZZ alone.
    commandsSeen();

    smc([](SimulatedSMC& s) {
        // Copies the definition of a key that is known to work, so only the name is new.
        macsim::SMCKeyDefinition added = *s.key("B0AV");
        added.key = "ZZZZ";
        s.putKey(added);
    });
    // This time the answer is a success and is kept, so the read after it sends no second key info
    // request.
    EXPECT_TRUE(connection.hasKey("ZZZZ"));
    connection.read("ZZZZ");
    EXPECT_EQ(commandsSeen(), (std::vector<std::uint8_t>{kInfo, kRead}));
}

TEST(SMCConnectionLockTest, EachExchangeHoldsTheLockFromFirstRequestToLastAnswer) {
    auto profile = *macsim::findProfile(appleSilicon);
    auto smc = std::make_shared<SimulatedSMC>(profile);
    auto witness = std::make_shared<Witness>(smc);
    // The witness has to be registered before the connection is built, since the constructor is
    // what opens the service.
    iokit::ServiceRegistration registration("AppleSMC", witness);
    SMCConnection connection;
    const auto expectedKeys = smc->keyNames();

    std::atomic<bool> allKeysIntact = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Odd threads read B0AV and even ones TB0T, so a read that followed another
                // thread's key info would often show a different key as well as a different
                // thread.
                connection.read(t % 2 ? "B0AV" : "TB0T");
                connection.write("ACLC", std::vector<std::uint8_t>{static_cast<std::uint8_t>(t)});
                // Rounds 0, 10, 20 and 30 also walk the whole key table, a long run of requests
                // for the other threads to break into.
                if (i % 10 == 0 && connection.allKeys() != expectedKeys) allKeysIntact = false;
            }
        });
    }
    // All threads must be done before the flag and the log are judged.
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(allKeysIntact);

    const auto log = witness->log();
    // Entries stand in the order in which requests reached the service. Each is compared with the
    // one before it, so the loop starts at 1.
    for (std::size_t i = 1; i < log.size(); ++i) {
        const auto& entry = log[i];
        const auto& before = log[i - 1];
        if (entry.command == 5) {  // a read follows its own key info directly
            ASSERT_EQ(before.command, 9) << i;
            ASSERT_EQ(before.thread, entry.thread) << i;
            ASSERT_EQ(before.key, entry.key) << i;
        }
        // Index 0 is left out because the count is read from #KEY before the walk, so no index
        // request comes before it. From index 1 on, each entry must continue the same thread's
        // walk: index 7 directly after index 6.
        if (entry.command == 8 && entry.index > 0) {  // the key walk is never interrupted
            ASSERT_EQ(before.command, 8) << i;
            ASSERT_EQ(before.thread, entry.thread) << i;
            ASSERT_EQ(before.index + 1, entry.index) << i;
        }
    }
}

}  // namespace
}  // namespace tw::smc
