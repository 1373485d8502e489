/*
 * Tests the simulated SMC by sending it the records a client would send, and also the number
 * encoder and the built-in Mac profiles it rests on. A request can fail at two levels, and the
 * tests keep them apart: the return code of the call, and the result byte inside the answer when
 * the call itself went through. Most tests build a record with request and pass it through the
 * fixture's send, then check the answer or the state that the SMC reports directly. Faults,
 * observers and write authorizers are set on the same object between requests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "macsim/SimulatedMac.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "macsim/smc/SMCValueCoding.hpp"
#include "macsim/smc/SimulatedSMC.hpp"
#include "platform/Error.hpp"
#include "platform/iokit/IOKit.hpp"
#include "smc/FourCC.hpp"
#include "smc/SMCKeys.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::macsim {
namespace {

namespace iokit = platform::iokit;
using smc::FourCC;
using smc::SMCCommand;
using smc::SMCRecord;

// The first value is the uid, which the write authorizer further down looks at.
const iokit::Caller kRoot{0, 1};

// The size matters for reads and writes, which state how many bytes they expect; keyInfo leaves it
// at 0 because the answer supplies it. keyAtIndex requests pass an empty key and are chosen by the
// index that the test sets afterwards.
SMCRecord request(SMCCommand command, std::string_view key, std::uint32_t size = 0) {
    SMCRecord record;
    record.key = FourCC(key).raw;
    record.command = static_cast<std::uint8_t>(command);
    record.keyDataSize = size;
    return record;
}

class SimulatedSMCTest : public ::testing::Test {
  protected:
    // Built anew for each test, so written values, removed keys and injected faults do not carry
    // over.
    SimulatedSMC smc_{*findProfile(profiles::appleSilicon)};

    // Returns the call's return code first and the answer second, and always calls as root.
    std::pair<iokit::ReturnCode, SMCRecord> send(const SMCRecord& record) {
        SMCRecord answer;
        auto result = smc_.handle(kRoot, record, answer);
        return {result, answer};
    }
};

TEST_F(SimulatedSMCTest, KeyInfoAnswersSizeTypeAndAttributes) {
    auto [result, answer] = send(request(SMCCommand::keyInfo, "CHTE"));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.keyDataSize, 4u);
    EXPECT_EQ(FourCC(answer.keyDataType).string(), "ui32");
    EXPECT_EQ(answer.keyDataAttributes, 0xC0);

    auto [readOnly, telemetry] = send(request(SMCCommand::keyInfo, "TB0T"));
    // 0x80 is 0xC0 without the bit 0x40. That bit is set on CHTE, which accepts writes, and clear
    // on TB0T, which refuses them below.
    EXPECT_EQ(telemetry.keyDataAttributes, 0x80);
}

TEST_F(SimulatedSMCTest, UnknownKeyAnswers0x84ForEveryKeyCommand) {
    for (SMCCommand command : {SMCCommand::keyInfo, SMCCommand::readKey, SMCCommand::writeKey}) {
        auto [result, answer] = send(request(command, "ZZZZ", 1));
        // The call itself succeeds for an unknown key; only the result byte in the answer tells of
        // the failure.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(answer.result, smc::kSMCResultKeyNotFound);
    }
}

TEST_F(SimulatedSMCTest, WritesChangeWhatReadsAndTheSwitchStateSee) {
    EXPECT_EQ(smc_.switchState(), (SimulatedSMC::SwitchState{false, false, 0, std::nullopt}));

    SMCRecord write = request(SMCCommand::writeKey, "CHTE", 4);
    write.bytes[0] = 0x01;
    EXPECT_EQ(send(write).second.result, 0);
    SMCRecord led = request(SMCCommand::writeKey, "ACLC", 1);
    led.bytes[0] = 0x04;
    EXPECT_EQ(send(led).second.result, 0);

    auto [result, answer] = send(request(SMCCommand::readKey, "CHTE", 4));
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.bytes[0], 0x01);
    // The CHTE write turned the first switch on, and the byte 4 written to ACLC shows up as the
    // third value.
    EXPECT_EQ(smc_.switchState(), (SimulatedSMC::SwitchState{true, false, 4, std::nullopt}));
}

TEST_F(SimulatedSMCTest, RefusedWritesLeaveTheValueAlone) {
    struct Case {
        const char* name;
        SMCRecord record;
        iokit::ReturnCode call;
        std::uint8_t resultByte;
    };
    SMCRecord readOnly = request(SMCCommand::writeKey, "TB0T", 4);
    SMCRecord wrongSize = request(SMCCommand::writeKey, "CHTE", 1);
    wrongSize.bytes[0] = 1;
    const Case cases[] = {
        {"read-only key", readOnly, 0, kSMCResultNotWritable},
        {"wrong size", wrongSize, 0, kSMCResultSizeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole key definition is kept and compared afterwards, so a refused write that
        // touched anything besides the value would show too.
        auto before = smc_.key(FourCC(c.record.key).string());
        auto [result, answer] = send(c.record);
        EXPECT_EQ(result, c.call);
        EXPECT_EQ(answer.result, c.resultByte);
        EXPECT_EQ(smc_.key(FourCC(c.record.key).string()), before);
    }

    // A caller the authorizer rejects gets an error from the call itself, unlike the cases above,
    // where the call returns 0 and the result byte reports the refusal. The same record sent by
    // root then passes, so the caller alone made the difference.
    smc_.setWriteAuthorizer([](const iokit::Caller& caller) { return caller.uid == 0; });
    SMCRecord inhibit = request(SMCCommand::writeKey, "CHTE", 4);
    inhibit.bytes[0] = 1;
    SMCRecord answer;
    EXPECT_EQ(smc_.handle(iokit::Caller{501, 2}, inhibit, answer), iokit::kReturnNotPrivileged);
    EXPECT_FALSE(smc_.switchState().chargingInhibited);
    EXPECT_EQ(smc_.handle(kRoot, inhibit, answer), 0);
    EXPECT_TRUE(smc_.switchState().chargingInhibited);
}

TEST_F(SimulatedSMCTest, KeyTableIsWalkedInFourCCOrderAndCountsItself) {
    const auto names = smc_.keyNames();
    ASSERT_FALSE(names.empty());
    // The order is that of the raw code, and '#' comes before digits and letters in ASCII.
    EXPECT_EQ(names.front(), "#KEY");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const auto& a, const auto& b) {
        return FourCC(a).raw < FourCC(b).raw;
    }));
    EXPECT_EQ(smc_.number("#KEY"), static_cast<double>(names.size()));

    for (std::uint32_t i = 0; i < names.size(); ++i) {
        SMCRecord walk = request(SMCCommand::keyAtIndex, "");
        walk.index = i;
        auto [result, answer] = send(walk);
        EXPECT_EQ(answer.result, 0);
        EXPECT_EQ(FourCC(answer.key).string(), names[i]);
    }
    SMCRecord past = request(SMCCommand::keyAtIndex, "");
    // Indices start at 0, so the count is the first index past the end.
    past.index = static_cast<std::uint32_t>(names.size());
    EXPECT_NE(send(past).second.result, 0);

    smc_.putKey(SMCKeyDefinition{"ZZZZ", "ui8 ", 1, {7}, false});
    EXPECT_EQ(smc_.number("#KEY"), static_cast<double>(names.size() + 1));
    EXPECT_TRUE(smc_.removeKey("ZZZZ"));
    EXPECT_TRUE(smc_.removeKey("CHTE"));
    // From N keys, adding ZZZZ gives N + 1 and removing both ZZZZ and CHTE gives N - 1. The count
    // follows the table and is not a stored number.
    EXPECT_EQ(smc_.number("#KEY"), static_cast<double>(names.size() - 1));
}

TEST_F(SimulatedSMCTest, InjectedFaultsAnswerInsteadAndCanBeLimitedToOneCommand) {
    // The fault holds the return code, the result byte and the command it applies to, so keyInfo
    // below still gets the true size.
    smc_.injectFault("B0AV", {iokit::kReturnNotResponding, 0x85, SMCCommand::readKey});
    auto [infoResult, info] = send(request(SMCCommand::keyInfo, "B0AV"));
    EXPECT_EQ(infoResult, 0);
    EXPECT_EQ(info.keyDataSize, 2u);
    auto [readResult, read] = send(request(SMCCommand::readKey, "B0AV", 2));
    EXPECT_EQ(readResult, iokit::kReturnNotResponding);
    EXPECT_EQ(read.result, 0x85);

    // This fault belongs to a position in the key table, not to a key name, and the empty last
    // member limits it to no command.
    smc_.injectIndexFault(0, {0, 0x84, std::nullopt});
    SMCRecord walk = request(SMCCommand::keyAtIndex, "");
    EXPECT_EQ(send(walk).second.result, 0x84);

    smc_.clearFaults();
    EXPECT_EQ(send(request(SMCCommand::readKey, "B0AV", 2)).second.result, 0);
    EXPECT_EQ(send(walk).second.result, 0);
}

TEST_F(SimulatedSMCTest, StructMethodInsistsOnSelectorTwoAndWholeRecords) {
    SMCRecord record = request(SMCCommand::keyInfo, "CHIE");
    // A record is exactly 80 bytes as raw memory, and the calls below vary one argument at a time
    // around that size.
    std::uint8_t in[80];
    std::memcpy(in, &record, sizeof(in));
    std::uint8_t out[80] = {};
    std::size_t written = 0;

    EXPECT_EQ(smc_.callStructMethod(kRoot, 3, in, out, written), iokit::kReturnUnsupported);
    // One byte too few is refused on the way in, and the next call refuses an output buffer too
    // small for an answer.
    EXPECT_EQ(smc_.callStructMethod(kRoot, 2, std::span(in, 79), out, written),
              iokit::kReturnBadArgument);
    EXPECT_EQ(smc_.callStructMethod(kRoot, 2, in, std::span(out, 40), written),
              iokit::kReturnBadArgument);
    EXPECT_EQ(smc_.callStructMethod(kRoot, 2, in, out, written), 0);
    EXPECT_EQ(written, 80u);
    SMCRecord answer;
    std::memcpy(&answer, out, sizeof(answer));
    EXPECT_EQ(answer.keyDataSize, 1u);
    EXPECT_EQ(FourCC(answer.keyDataType).string(), "hex_");
}

// The observer and the recording differ on purpose: the observer is told only of writes that took
// effect, while the recording keeps refused requests as well.
TEST_F(SimulatedSMCTest, ObserverSeesEveryAcceptedWriteAndRecordingKeepsRequests) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seen;
    smc_.setWriteObserver([&](const std::string& key, const std::vector<std::uint8_t>& bytes) {
        seen.emplace_back(key, bytes);
    });
    smc_.setRecording(true);
    SMCRecord off = request(SMCCommand::writeKey, "CHIE", 1);
    off.bytes[0] = 0x08;
    send(off);
    send(request(SMCCommand::writeKey, "TB0T", 4));  // refused: not observed
    EXPECT_EQ(seen, (decltype(seen){{"CHIE", {0x08}}}));
    EXPECT_TRUE(smc_.switchState().adapterDisabled);

    const auto requests = smc_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // 6 is the raw number of the writeKey command.
    EXPECT_EQ(requests[0].command, 6);
    EXPECT_EQ(requests[0].key, "CHIE");
    // Only the one byte given by the request's size is kept, not the record's whole byte array.
    EXPECT_EQ(requests[0].bytes, std::vector<std::uint8_t>{0x08});
    smc_.clearRequests();
    EXPECT_TRUE(smc_.requests().empty());
}

struct CodingCase {
    const char* type;
    std::size_t size;
    double value;
    smc::SMCByteOrder order;
    std::vector<std::uint8_t> bytes;
};

// 258 is 0x0102, so ui16 shows both byte orders. Some types ignore the order asked for: sp78 is
// big-endian, with 30.5 * 256 = 7808 = 0x1E80; so is fpe2, with 2.0 * 4 = 8; and flt is
// little-endian, with 1.0 stored as 0x3F800000. Values out of range are held at the nearest limit,
// so 300 becomes 255 and -300 becomes -128.
TEST(SMCValueCodingTest, EncodesEachTypeAsOurDecoderReadsIt) {
    using smc::SMCByteOrder;
    const CodingCase cases[] = {
        {"ui8 ", 1, 200, SMCByteOrder::big, {0xC8}},
        {"flag", 1, 1, SMCByteOrder::little, {0x01}},
        {"ui16", 2, 258, SMCByteOrder::big, {0x01, 0x02}},
        {"ui16", 2, 258, SMCByteOrder::little, {0x02, 0x01}},
        {"ui32", 4, 1, SMCByteOrder::little, {0x01, 0x00, 0x00, 0x00}},
        {"hex_", 1, 8, SMCByteOrder::little, {0x08}},
        {"si16", 2, -2, SMCByteOrder::big, {0xFF, 0xFE}},
        {"si8 ", 1, -1, SMCByteOrder::big, {0xFF}},
        {"sp78", 2, 30.5, SMCByteOrder::little, {0x1E, 0x80}},
        {"fpe2", 2, 2.0, SMCByteOrder::little, {0x00, 0x08}},
        {"flt ", 4, 1.0, SMCByteOrder::big, {0x00, 0x00, 0x80, 0x3F}},
        {"ui8 ", 1, 300, SMCByteOrder::big, {0xFF}},  // held within the type's range
        {"si8 ", 1, -300, SMCByteOrder::big, {0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.value));
        EXPECT_EQ(encodeSMCNumber(c.type, c.size, c.value, c.order), c.bytes);
    }
    // A type that is not a number is refused, and so is a numeric type with size zero.
    EXPECT_THROW(encodeSMCNumber("ch8*", 4, 1, SMCByteOrder::big), tw::Error);
    EXPECT_THROW(encodeSMCNumber("ui32", 0, 1, SMCByteOrder::big), tw::Error);
}

TEST(MacProfileTest, EveryProfileIsFoundByNameAndCarriesTheTelemetryKeys) {
    const std::string_view telemetry[] = {"TB0T", "BRSC", "B0AC", "B0AV", "ID0R",
                                          "VD0R", "PSTR", "PDBR", "MSLD", "ACIN"};
    ASSERT_FALSE(builtinProfiles().empty());
    EXPECT_EQ(builtinProfiles().front().name, profiles::appleSilicon);
    for (const MacProfile& profile : builtinProfiles()) {
        SCOPED_TRACE(profile.name);
        EXPECT_EQ(findProfile(profile.name), profile);
        SimulatedSMC smc(profile);
        // Each profile has to define these keys with a size and a number that can be read.
        for (auto key : telemetry) {
            auto definition = smc.key(key);
            ASSERT_TRUE(definition) << key;
            EXPECT_GT(definition->size, 0u);
            EXPECT_TRUE(smc.number(key)) << key;
        }
    }
    // An unknown name gives no profile; there is no fallback to the first one.
    EXPECT_FALSE(findProfile("powerbook"));
}

}  // namespace
}  // namespace tw::macsim
