/*
 * Checks the diagnostics report from its inputs to the JSON file on disk. The fixture supplies a
 * minimal set of inputs at a fixed moment, and each test adds the part it looks at: settings, a
 * snapshot, a history store, or an SMC that is either a plain table or the simulated Mac's. The
 * report is first examined as JSON in memory; the last tests then write it to a folder and look at
 * the file's name, the order of its keys, and the result when writing fails.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Tidewarden/model/system/DiagnosticsReport.hpp"
#include "core/history/BatterySample.hpp"
#include "platform/sysctl/Sysctl.hpp"
#include "smc/SMCConnection.hpp"
#include "smc/SMCError.hpp"
#include "smc/SMCKeys.hpp"
#include "support/macsim/InstalledMac.hpp"

namespace tw::model {
namespace {

namespace fs = std::filesystem;

// An SMC whose keys hold the given bytes; any other key is missing.
class TableSMC : public smc::SMCReading {
  public:
    // The transparent comparator lets find take a string_view directly, with no temporary string
    // for each lookup.
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> keys;

    bool hasKey(std::string_view key) const override { return keys.find(key) != keys.end(); }
    smc::SMCValue read(std::string_view key) const override {
        auto it = keys.find(key);
        if (it == keys.end()) throw smc::SMCError::keyNotFound(std::string(key));
        return smc::SMCValue{std::string(key), "hex_", it->second};
    }
};

class DiagnosticsReportTest : public ::testing::Test {
  protected:
    // The process id keeps test processes running side by side out of each other's folder. The
    // path is only computed here; nothing is created until a test needs it.
    fs::path folder = fs::temp_directory_path() / ("tw-diagnostics-" + std::to_string(::getpid()));
    Date now = dateFromUnixSeconds(1781600000.0);  // 2026-06-16 08:53:20 UTC

    // Removing a folder that was never made is not an error, so tests that write nothing need no
    // special handling.
    void TearDown() override { fs::remove_all(folder); }

    // Leaves the snapshot, system information, history and SMC unset, so a report made from this
    // alone has none of their keys. Tests set just the part they examine.
    DiagnosticsInputs inputs() {
        DiagnosticsInputs in;
        in.appVersion = "2.4.0";
        in.hardwareModel = "Mac15,7";
        in.systemVersion = "Version 14.4.1 (Build 23E224)";
        in.backend = smc::ChargeBackend::modern;
        in.helperStatus = HelperStatus::running("1.3.5");
        in.now = now;
        return in;
    }

    // The offset counts back into the past: with now at 08:53:20, sampleAt(60, 41) is stamped
    // 08:52:20.
    core::BatterySample sampleAt(double secondsBeforeNow, std::int64_t percent) {
        core::BatterySample s;
        s.timestamp = addSeconds(now, -secondsBeforeNow);
        s.percent = percent;
        s.designCapacity = 5000;
        s.maxCapacity = 4700;
        return s;
    }
};

TEST_F(DiagnosticsReportTest, TheFixedPartsAreAlwaysThere) {
    auto in = inputs();
    in.chip = smc::MacChip::intel;
    // A missing app version still yields its key, with a question mark as the value, unlike the
    // optional parts, whose keys vanish.
    in.appVersion.reset();
    in.conflicts = {"Rival", "exlm"};
    auto report = diagnosticsReport(in);
    EXPECT_EQ(report["app"], "?");
    EXPECT_EQ(report["model"], "Mac15,7");
    EXPECT_EQ(report["chip"], "intel");
    EXPECT_EQ(report["macOS"], "Version 14.4.1 (Build 23E224)");
    EXPECT_EQ(report["backend"], "modern");
    EXPECT_EQ(report["helper"], "Running (v1.3.5)");
    EXPECT_EQ(report["conflicts"], Json({"Rival", "exlm"}));
    EXPECT_TRUE(report["settings"].is_object());
    EXPECT_EQ(diagnosticsReport(inputs())["conflicts"], Json::array());
    EXPECT_EQ(diagnosticsReport(inputs())["chip"], "appleSilicon");
}

TEST_F(DiagnosticsReportTest, OptionalPartsDropOnlyTheirOwnKey) {
    auto bare = diagnosticsReport(inputs());
    for (const char* key : {"snapshot", "systemInformation", "smcKeys", "recentHistory"}) {
        EXPECT_FALSE(bare.contains(key)) << key;
    }

    auto in = inputs();
    core::BatterySnapshot snapshot;
    snapshot.timestamp = now;
    snapshot.percent = 77;
    in.snapshot = snapshot;
    in.settings.lastCalibrationDate = now;
    in.systemInformation =
        OrderedJson::parse(R"({"sppower_battery_health": "Good", "b": {"z": 1, "a": 2}})");
    auto full = diagnosticsReport(in);
    EXPECT_EQ(full["snapshot"]["percent"], 77);
    // Dates are ISO 8601 text here, not the stored seconds.
    EXPECT_EQ(full["snapshot"]["timestamp"], "2026-06-16T08:53:20Z");
    EXPECT_EQ(full["settings"]["lastCalibrationDate"], "2026-06-16T08:53:20Z");
    EXPECT_EQ(full["systemInformation"]["sppower_battery_health"], "Good");
}

TEST_F(DiagnosticsReportTest, HistoryIsTheLastHourInOrderAndEmptyWhenNothingWasRecorded) {
    core::HistoryStore store(folder / "history.sqlite", smc::MacChip::appleSilicon);
    auto in = inputs();
    in.history = &store;
    // A store without samples gives an empty array, whereas no store at all gives no key, so a
    // reader can tell the two apart.
    EXPECT_EQ(diagnosticsReport(in)["recentHistory"], Json::array());

    store.insert(sampleAt(4000, 10));  // older than an hour
    store.insert(sampleAt(60, 41));
    // Inserted after a newer sample on purpose: the rows must come back ordered by timestamp, not
    // by insertion.
    store.insert(sampleAt(3000, 40));
    auto rows = diagnosticsReport(in)["recentHistory"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["percent"], 40);
    EXPECT_EQ(rows[1]["percent"], 41);
    EXPECT_EQ(rows[1]["timestamp"], "2026-06-16T08:52:20Z");
}

TEST_F(DiagnosticsReportTest, HistoryIsDownsampledToFiftyPoints) {
    core::HistoryStore store(folder / "history.sqlite", smc::MacChip::appleSilicon);
    // Samples 30 seconds apart, from 3590 down to 3590 - 119 * 30 = 20 seconds ago, so all 120 lie
    // inside the hour and only downsampling can reduce them.
    for (int i = 0; i < 120; ++i) store.insert(sampleAt(3590 - i * 30.0, 50));
    auto in = inputs();
    in.history = &store;
    auto rows = diagnosticsReport(in)["recentHistory"];
    EXPECT_LE(rows.size(), 50u);
    // The lower bound catches thinning that goes too far, which the limit of fifty alone would let
    // pass.
    EXPECT_GE(rows.size(), 40u);
}

TEST_F(DiagnosticsReportTest, SMCKeysAreLowerCaseHexPairsOrAbsent) {
    TableSMC table;
    table.keys["BCLM"] = {0x01, 0xA0};
    // A key that exists but holds no bytes must read as an empty string, distinct from the word
    // used for a missing key.
    table.keys["ACIN"] = {};
    table.keys["CHTE"] = {0x00, 0x00, 0x00, 0xFF};
    auto in = inputs();
    in.smc = &table;
    auto keys = diagnosticsReport(in)["smcKeys"];
    // Every key of the fixed list gets an entry, including those the table lacks.
    ASSERT_EQ(keys.size(), smc::SMCKeys::all.size());
    EXPECT_EQ(keys["BCLM"], "01 a0");
    EXPECT_EQ(keys["ACIN"], "");
    EXPECT_EQ(keys["CHTE"], "00 00 00 ff");
    EXPECT_EQ(keys["ACLC"], "absent");
}

TEST_F(DiagnosticsReportTest, OnAMacWithoutTheLightItsKeyIsAbsentAndTheOthersAreRead) {
    testing::InstalledMac mac(macsim::profiles::noLight);
    smc::SMCConnection connection;
    auto in = inputs();
    in.smc = &connection;
    auto keys = diagnosticsReport(in)["smcKeys"];
    EXPECT_EQ(keys["ACLC"], "absent");
    EXPECT_NE(keys["B0AV"], "absent");
    EXPECT_FALSE(keys["B0AV"].get<std::string>().empty());
}

TEST_F(DiagnosticsReportTest, TheSystemVersionIsTheSimulatedMacs) {
    // Dereferencing into auto copies the profile, so the edits below stay local to this test.
    auto profile = *macsim::findProfile(macsim::profiles::intel);
    profile.services.systemVersion = "13.6.7";
    profile.services.systemBuild = "22G720";
    {
        testing::InstalledMac mac(profile);
        EXPECT_EQ(platform::sysctl::operatingSystemVersionString(),
                  "Version 13.6.7 (Build 22G720)");
    }
    // The simulated Mac went away with the block above, and the version falls back to its unknown
    // form.
    EXPECT_EQ(platform::sysctl::operatingSystemVersionString(), "Version unknown");
}

TEST_F(DiagnosticsReportTest, TheFileIsNamedInTheLocalZoneAndListsKeysSorted) {
    auto in = inputs();
    // OrderedJson keeps the order of insertion, here z before a and y before b, so sorted keys in
    // the file cannot be an accident of the input.
    in.systemInformation = OrderedJson::parse(R"({"z": 1, "a": {"y": 2, "b": 3}})");
    auto report = diagnosticsReport(in);
    core::Calendar tokyo("Asia/Tokyo");
    // Nothing has created this folder yet; the writer has to make it. The moment 08:53 UTC is
    // 17:53 in Tokyo and 04:53 in New York's summer time, which gives the two file names.
    auto file = writeDiagnosticsReport(report, folder / "Downloads", now, tokyo);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename(), "Tidewarden-diagnostics-2026-06-16-1753.json");
    EXPECT_EQ(diagnosticsFileName(now, core::Calendar("America/New_York")),
              "Tidewarden-diagnostics-2026-06-16-0453.json");

    std::ifstream in1(*file);
    std::stringstream text;
    text << in1.rdbuf();
    EXPECT_EQ(Json::parse(text.str()), report);
    std::vector<std::string> order;
    std::string s = text.str();
    for (const char* key : {"\"app\"", "\"backend\"", "\"chip\"", "\"conflicts\"", "\"helper\"",
                            "\"macOS\"", "\"model\"", "\"settings\"", "\"systemInformation\""}) {
        order.push_back(key);
    }
    std::size_t at = 0;
    for (const auto& key : order) {
        // A line break and exactly two spaces before the quote match top-level keys only, as
        // nested ones are indented deeper. Each search starts at the previous hit, so a key out of
        // order is not found.
        auto found = s.find("\n  " + key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_LT(s.find("\"b\": 3"), s.find("\"y\": 2"));

    // A second export in the same minute replaces the first.
    in.hardwareModel = "Mac14,7";
    auto again = writeDiagnosticsReport(diagnosticsReport(in), folder / "Downloads",
                                        addSeconds(now, 20), tokyo);
    // Twenty seconds later is 08:53:40, still the same minute and therefore the same name.
    ASSERT_EQ(again, file);
    std::ifstream in2(*file);
    EXPECT_EQ(Json::parse(in2)["model"], "Mac14,7");
}

TEST_F(DiagnosticsReportTest, AFolderThatCannotBeWrittenGivesNoFile) {
    fs::create_directories(folder);
    // A regular file stands where the folder should be, so the writer must return an empty result
    // instead of throwing.
    std::ofstream(folder / "plain-file") << "x";
    EXPECT_FALSE(writeDiagnosticsReport(diagnosticsReport(inputs()), folder / "plain-file", now,
                                        core::Calendar::utc()));
}

}  // namespace
}  // namespace tw::model
