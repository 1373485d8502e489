/*
 * Checks how the SMC keys a Mac has decide its charging backend, and how backend and keys together
 * decide the writes for charging and for the adapter. The result of detectChargeBackend feeds
 * SMCCommandSet::commands, pausesWithFirmwareLimit and supportsAdapterSwitch. This path is walked
 * over simulated Macs through an SMCConnection, then each step is tested with a fake reader that
 * records its questions, so the order of lookups is checked too. The remaining tests fix raw
 * values, JSON forms and equality.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "platform/Error.hpp"
#include "smc/ChargeBackend.hpp"
#include "smc/SMCCommandSet.hpp"
#include "smc/SMCConnection.hpp"
#include "smc/SMCError.hpp"
#include "support/macsim/InstalledMac.hpp"

namespace tw::smc {
namespace {

using tw::testing::InstalledMac;
using Bytes = std::vector<std::uint8_t>;
using Writes = std::vector<SMCWrite>;

// A reader with a fixed set of keys that notes every question it is asked.
class FakeReader : public SMCReading {
  public:
    explicit FakeReader(std::set<std::string> keys) : keys_(std::move(keys)) {}
    bool hasKey(std::string_view key) const override {
        // Noted before the answer is known, so absent keys and repeated questions appear as well
        // and a test can compare the exact sequence.
        asked.emplace_back(key);
        return keys_.contains(std::string(key));
    }
    // No key has a value here, not even one that hasKey reports, so the functions under test have
    // to decide by presence alone.
    SMCValue read(std::string_view key) const override {
        throw SMCError::keyNotFound(std::string(key));
    }
    // Mutable because hasKey is const. The list grows for as long as the reader lives, so a test
    // that checks it needs a fresh reader.
    mutable std::vector<std::string> asked;

  private:
    std::set<std::string> keys_;
};

// CHTE takes four bytes and differs in the first, while the other switches below take one byte
// each.
const Writes kModernInhibit = {{"CHTE", {1, 0, 0, 0}}};
const Writes kModernAllow = {{"CHTE", {0, 0, 0, 0}}};
const Writes kCHIEOff = {{"CHIE", {0x08}}};
const Writes kCHIEOn = {{"CHIE", {0x00}}};
const Writes kLegacyInhibit = {{"CH0B", {0x02}}, {"CH0C", {0x02}}};
const Writes kLegacyAllow = {{"CH0B", {0x00}}, {"CH0C", {0x00}}};
const Writes kCH0IOff = {{"CH0I", {0x01}}};
const Writes kCH0IOn = {{"CH0I", {0x00}}};

struct ProfileCase {
    std::string_view profile;
    ChargeBackend backend;
    SMCCommandSet commands;
    bool pausesWithFirmwareLimit;
    bool supportsAdapterSwitch;
};

TEST(ChargeBackendTest, EachSimulatedMacGetsItsBackendAndCommands) {
    namespace p = macsim::profiles;
    const ProfileCase cases[] = {
        {.profile = p::appleSilicon,
         .backend = ChargeBackend::modern,
         .commands = {kModernInhibit, kModernAllow, kCHIEOff, kCHIEOn},
         .pausesWithFirmwareLimit = false,
         .supportsAdapterSwitch = true},
        {.profile = p::appleSiliconLegacy,
         .backend = ChargeBackend::legacy,
         .commands = {kLegacyInhibit, kLegacyAllow, kCH0IOff, kCH0IOn},
         .pausesWithFirmwareLimit = false,
         .supportsAdapterSwitch = true},
        {.profile = p::macOSLimit,
         .backend = ChargeBackend::macOSLimit,
         .commands = {{}, {}, kCHIEOff, kCHIEOn},
         .pausesWithFirmwareLimit = false,
         .supportsAdapterSwitch = true},
        {.profile = p::intel,
         .backend = ChargeBackend::intel,
         .commands = {kLegacyInhibit, kLegacyAllow, kCH0IOff, kCH0IOn},
         .pausesWithFirmwareLimit = false,
         .supportsAdapterSwitch = true},
        {.profile = p::intelFirmwareLimit,
         .backend = ChargeBackend::intel,
         .commands = SMCCommandSet::empty(),
         .pausesWithFirmwareLimit = true,
         .supportsAdapterSwitch = false},
        {.profile = p::noLight,
         .backend = ChargeBackend::modern,
         .commands = {kModernInhibit, kModernAllow, kCHIEOff, kCHIEOn},
         .pausesWithFirmwareLimit = false,
         .supportsAdapterSwitch = true},
        {.profile = p::unsupported,
         .backend = ChargeBackend::unsupported,
         .commands = SMCCommandSet::empty(),
         .pausesWithFirmwareLimit = false,
         .supportsAdapterSwitch = false},
    };
    // Stops the test when a profile is added without a case, which the loop would otherwise pass
    // over silently.
    ASSERT_EQ(std::size(cases), macsim::builtinProfiles().size()) << "a profile lacks its case";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        // Built before the connection and so destroyed after it, which keeps the simulated Mac in
        // place for as long as the connection exists.
        InstalledMac mac(c.profile);
        SMCConnection connection;
        // The chip comes from the profile and not from currentMacChip, which is settled once per
        // process and could not follow the change from Apple silicon to Intel within this loop.
        const ChargeBackend backend = detectChargeBackend(connection, mac.mac.profile().chip);
        EXPECT_EQ(backend, c.backend);
        EXPECT_EQ(SMCCommandSet::commands(backend, connection), c.commands);
        EXPECT_EQ(pausesWithFirmwareLimit(connection, backend), c.pausesWithFirmwareLimit);
        EXPECT_EQ(supportsAdapterSwitch(connection, backend), c.supportsAdapterSwitch);
    }
}

struct DetectCase {
    const char* name;
    std::set<std::string> keys;
    MacChip chip;
    ChargeBackend backend;
};

// BCLM decides first, but only on Intel, and CHTE comes next. After these, CH0B or CH0C gives
// legacy, and CHIE alone gives macOSLimit. An Intel Mac with BCLM, CHTE and CH0B is therefore
// intel, although CHTE would otherwise make it modern. CH0I and CH0J select no backend.
TEST(ChargeBackendTest, DetectionTakesTheFirstMatchingRule) {
    const auto apple = MacChip::appleSilicon;
    const auto intel = MacChip::intel;
    const DetectCase cases[] = {
        {"BCLM counts only on Intel", {"BCLM", "CHTE"}, apple, ChargeBackend::modern},
        {"Intel with BCLM", {"BCLM", "CHTE", "CH0B"}, intel, ChargeBackend::intel},
        {"Intel without BCLM", {"CHTE"}, intel, ChargeBackend::modern},
        {"Apple silicon with only BCLM", {"BCLM"}, apple, ChargeBackend::unsupported},
        {"CHTE before the older switches", {"CHTE", "CH0B", "CHIE"}, apple, ChargeBackend::modern},
        {"CH0B", {"CH0B"}, apple, ChargeBackend::legacy},
        {"CH0C alone", {"CH0C"}, apple, ChargeBackend::legacy},
        {"only the adapter switch", {"CHIE"}, apple, ChargeBackend::macOSLimit},
        {"only CH0I", {"CH0I", "CH0J"}, apple, ChargeBackend::unsupported},
        {"nothing", {}, intel, ChargeBackend::unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReader reader(c.keys);
        EXPECT_EQ(detectChargeBackend(reader, c.chip), c.backend);
    }
    // A match also ends the search: once CHTE is found, no later key is asked.
    FakeReader reader({"CHTE"});
    detectChargeBackend(reader, MacChip::appleSilicon);
    EXPECT_EQ(reader.asked, std::vector<std::string>{"CHTE"})
        << "BCLM is not asked on Apple silicon";
}

struct CommandsCase {
    const char* name;
    ChargeBackend backend;
    std::set<std::string> keys;
    SMCCommandSet expected;
};

// Unless the backend is unsupported, the adapter key is the first one present of CHIE, CH0I and
// CH0J. Charging writes are kept only where their key exists: legacy with CH0C alone inhibits with
// the single write of 0x02 to CH0C. A modern row without CHTE has no charging writes left but
// still gets its adapter writes.
TEST(SMCCommandSetTest, TheBaseRowIsFittedToTheKeysTheMacHas) {
    const CommandsCase cases[] = {
        {"modern without CHIE uses CH0J",
         ChargeBackend::modern,
         {"CHTE", "CH0J"},
         {kModernInhibit, kModernAllow, {{"CH0J", {0x01}}}, {{"CH0J", {0x00}}}}},
        {"CH0I is preferred to CH0J",
         ChargeBackend::modern,
         {"CHTE", "CH0I", "CH0J"},
         {kModernInhibit, kModernAllow, kCH0IOff, kCH0IOn}},
        {"CHIE is preferred to CH0I, even for legacy",
         ChargeBackend::legacy,
         {"CH0B", "CH0C", "CH0I", "CHIE"},
         {kLegacyInhibit, kLegacyAllow, kCHIEOff, kCHIEOn}},
        {"legacy with CH0B only",
         ChargeBackend::legacy,
         {"CH0B"},
         {{{"CH0B", {0x02}}}, {{"CH0B", {0x00}}}, {}, {}}},
        {"legacy with CH0C only",
         ChargeBackend::legacy,
         {"CH0C", "CH0J"},
         {{{"CH0C", {0x02}}}, {{"CH0C", {0x00}}}, {{"CH0J", {0x01}}}, {{"CH0J", {0x00}}}}},
        {"intel with BCLM only", ChargeBackend::intel, {"BCLM"}, SMCCommandSet::empty()},
        {"macOSLimit has no charging commands",
         ChargeBackend::macOSLimit,
         {"CHIE"},
         {{}, {}, kCHIEOff, kCHIEOn}},
        {"macOSLimit without CHIE takes CH0I",
         ChargeBackend::macOSLimit,
         {"CH0I"},
         {{}, {}, kCH0IOff, kCH0IOn}},
        {"a modern row on a Mac without CHTE",
         ChargeBackend::modern,
         {"CHIE"},
         {{}, {}, kCHIEOff, kCHIEOn}},
        {"unsupported stays empty even with CH0I",
         ChargeBackend::unsupported,
         {"CH0I", "CHIE", "CHTE"},
         SMCCommandSet::empty()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReader reader(c.keys);
        EXPECT_EQ(SMCCommandSet::commands(c.backend, reader), c.expected);
        // The adapter switch counts as supported exactly when there is a write to disable it, so
        // the two functions have to agree on each row.
        EXPECT_EQ(supportsAdapterSwitch(reader, c.backend), !c.expected.disableAdapter.empty());
    }
}

TEST(SMCCommandSetTest, UnsupportedAsksNothingAndOthersAskAdapterKeysFirst) {
    FakeReader unsupported({"CH0I"});
    EXPECT_EQ(SMCCommandSet::commands(ChargeBackend::unsupported, unsupported),
              SMCCommandSet::empty());
    EXPECT_FALSE(supportsAdapterSwitch(unsupported, ChargeBackend::unsupported));
    EXPECT_TRUE(unsupported.asked.empty());

    FakeReader legacy({"CH0B", "CH0C", "CH0J"});
    SMCCommandSet::commands(ChargeBackend::legacy, legacy);
    // CHIE and CH0I are absent, so the search for an adapter key goes on to CH0J. CH0B and CH0C
    // are then asked twice, once for the inhibit writes and once for the allow writes, because
    // answers are not remembered between the lists.
    EXPECT_EQ(legacy.asked,
              (std::vector<std::string>{"CHIE", "CH0I", "CH0J", "CH0B", "CH0C", "CH0B", "CH0C"}));
    EXPECT_TRUE(SMCCommandSet::empty().inhibitCharging.empty());
    // Equal addresses show that one shared object is returned by reference.
    EXPECT_EQ(&SMCCommandSet::empty(), &SMCCommandSet::empty());
}

// BCLM is not asked, since detection has already used it to choose intel. CH0C is asked only if
// CH0B is missing, and the firmware limit is used only if both are missing. The other backends
// tried here get false without a single lookup.
TEST(ChargeBackendTest, FirmwareLimitPausesOnlyIntelWithoutTheSwitches) {
    struct Case {
        ChargeBackend backend;
        std::set<std::string> keys;
        bool pauses;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {ChargeBackend::intel, {"BCLM"}, true, {"CH0B", "CH0C"}},
        {ChargeBackend::intel, {"BCLM", "CH0B"}, false, {"CH0B"}},  // CH0C not asked
        {ChargeBackend::intel, {"BCLM", "CH0C"}, false, {"CH0B", "CH0C"}},
        {ChargeBackend::modern, {"BCLM"}, false, {}},
        {ChargeBackend::unsupported, {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.backend));
        FakeReader reader(c.keys);
        EXPECT_EQ(pausesWithFirmwareLimit(reader, c.backend), c.pauses);
        EXPECT_EQ(reader.asked, c.asked);
    }
}

TEST(ChargeBackendTest, RawValuesInDeclaredOrderAndJson) {
    const std::vector<std::string_view> raw = {"modern", "legacy", "intel", "macOSLimit",
                                               "unsupported"};
    // Has to stop the test on a mismatch, because the loop uses one index for both lists and could
    // run past the shorter one.
    ASSERT_EQ(kAllChargeBackends.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(rawValue(kAllChargeBackends[i]), raw[i]);
        EXPECT_EQ(kChargeBackendNames.parse(raw[i]), kAllChargeBackends[i]);
        EXPECT_EQ(nlohmann::json(kAllChargeBackends[i]), std::string(raw[i]));
        EXPECT_EQ(nlohmann::json(std::string(raw[i])).get<ChargeBackend>(), kAllChargeBackends[i]);
    }
    EXPECT_EQ(kChargeBackendNames.parse("Modern"), std::nullopt);
    EXPECT_EQ(kChargeBackendNames.parse("macoslimit"), std::nullopt);
    EXPECT_THROW(nlohmann::json("smc").get<ChargeBackend>(), tw::DecodingError);
    EXPECT_THROW(nlohmann::json(0).get<ChargeBackend>(), tw::DecodingError);
}

TEST(SMCWriteTest, EqualityNeedsTheSameKeyAndBytesInOrder) {
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_EQ((SMCWrite{"CH0B", {0x02}}), (SMCWrite{"CH0B", {0x02}}));
    EXPECT_NE((SMCWrite{"CH0B", {0x02}}), (SMCWrite{"CH0C", {0x02}}));
    EXPECT_NE((SMCWrite{"CHTE", {1, 0, 0, 0}}), (SMCWrite{"CHTE", {0, 0, 0, 1}}));
    // The same two writes in reverse order make a different command set, so the comparisons above
    // also check the order of the writes.
    EXPECT_NE((SMCCommandSet{kLegacyInhibit, {}, {}, {}}),
              (SMCCommandSet{{kLegacyInhibit[1], kLegacyInhibit[0]}, {}, {}, {}}));
}

}  // namespace
}  // namespace tw::smc
