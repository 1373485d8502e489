/*
 * Encodes a filled record, alters either the record or its JSON, and decodes it again, to fix how
 * the battery fields are written, read and refused. The coder structs give the typed tests the
 * same make, encode and decode calls for both record types, so a test body needs only TypeParam.
 * Both records start from fullSnapshot(), which keeps the expected numbers the same for the two.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "core/battery/BatterySnapshot.hpp"
#include "core/history/BatterySample.hpp"
#include "core/json/Json.hpp"

// The fields a snapshot and a history sample share must read and write alike in both records:
// every case below runs through both coders.

namespace tw::core {
namespace {

using json::DateStyle;
using json::Json;

// A double holds the half second exactly, so the encoded timestamp can be compared without a
// tolerance.
constexpr double kReferenceSeconds = 815000000.5;

BatterySnapshot fullSnapshot() {
    BatterySnapshot s;
    s.timestamp = dateFromReferenceSeconds(kReferenceSeconds);
    s.percent = 80;
    s.rawPercent = 79.6;
    s.isPluggedIn = true;
    s.isCharging = true;
    s.temperatureC = 31.2;
    s.voltageV = 12.6;
    s.amperageA = 0.8;
    s.cycleCount = 120;
    // The four capacities all differ, so two swapped keys in a coder would break the round trip.
    s.designCapacity = 5000;
    s.maxCapacity = 4700;
    s.nominalCapacity = 4750;
    s.currentCapacity = 3760;
    s.timeToFullMinutes = 42;
    s.condition = "Normal";
    s.macOSHealthPercent = 93;
    s.adapter = AdapterInfo{96, 20.0, 4.8, "96W USB-C Power Adapter", std::nullopt, "C0X", "1.2"};
    s.systemPowerW = 14.5;
    return s;
}

struct SnapshotCoder {
    using Record = BatterySnapshot;
    static Record make() { return fullSnapshot(); }
    // The default writes dates as a number of seconds, which the comparison with kReferenceSeconds
    // relies on.
    static Json encode(const Record& r, DateStyle dates = DateStyle::referenceSeconds) {
        return toJson(r, dates);
    }
    static Record decode(const Json& j) { return batterySnapshotFromJson(j); }
};

struct SampleCoder {
    using Record = BatterySample;
    // Derived from the snapshot, not filled by hand, so a shared value such as the health figure
    // of 93 is the same in both records.
    static Record make() { return BatterySample::fromSnapshot(fullSnapshot()); }
    static Json encode(const Record& r, DateStyle dates = DateStyle::referenceSeconds) {
        return toJson(r, dates);
    }
    static Record decode(const Json& j) { return batterySampleFromJson(j); }
};

template <class Coder>
class BatteryFieldsJson : public ::testing::Test {};

using Coders = ::testing::Types<SnapshotCoder, SampleCoder>;
class CoderNames {
  public:
    template <class T>
    static std::string GetName(int) {
        // Whatever is not SnapshotCoder is called Sample, so a further coder needs a branch of its
        // own here to keep the test names distinct.
        return std::is_same_v<T, SnapshotCoder> ? "Snapshot" : "Sample";
    }
};
TYPED_TEST_SUITE(BatteryFieldsJson, Coders, CoderNames);

TYPED_TEST(BatteryFieldsJson, RoundTripsAndLeavesAnAbsentHealthFigureOut) {
    auto record = TypeParam::make();
    const Json withHealth = TypeParam::encode(record);
    EXPECT_EQ(withHealth["macOSHealthPercent"], 93);
    EXPECT_EQ(withHealth["timestamp"], kReferenceSeconds);
    EXPECT_EQ(TypeParam::decode(withHealth), record);
    // Goes through text as well as the tree in memory, since only this shows that doubles such as
    // 79.6 survive printing and parsing.
    EXPECT_EQ(TypeParam::decode(json::parse(withHealth.dump())), record);

    record.macOSHealthPercent.reset();
    const Json without = TypeParam::encode(record);
    // An absent figure has no key at all; it is not written as null the way an unknown temperature
    // is.
    EXPECT_FALSE(without.contains("macOSHealthPercent"));
    EXPECT_EQ(TypeParam::decode(without), record);

    EXPECT_TRUE(TypeParam::encode(record, DateStyle::iso8601)["timestamp"].is_string());
}

TYPED_TEST(BatteryFieldsJson, AnUnknownTemperatureTravelsAsNullAndReadsBackUnknown) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // JSON has no form for NaN or the infinities, so all three travel as null. The infinities
    // therefore come back as NaN, not as themselves.
    for (const double unknown : {nan, inf, -inf}) {
        auto record = TypeParam::make();
        record.temperatureC = unknown;
        const std::string text = TypeParam::encode(record).dump();
        EXPECT_NE(text.find("\"temperatureC\":null"), std::string::npos) << text;
        const auto back = TypeParam::decode(json::parse(text));
        EXPECT_TRUE(std::isnan(back.temperatureC)) << unknown;
        auto rest = back;
        // NaN is unequal to itself, so the known temperature is put back first and the comparison
        // judges the remaining fields.
        rest.temperatureC = TypeParam::make().temperatureC;
        EXPECT_EQ(rest, TypeParam::make()) << unknown;
    }
    // A writer that leaves the unknown temperature out instead of writing null is read the same.
    Json missing = TypeParam::encode(TypeParam::make());
    missing.erase("temperatureC");
    EXPECT_TRUE(std::isnan(TypeParam::decode(missing).temperatureC));
}

TYPED_TEST(BatteryFieldsJson, RefusesMissingMistypedAndOutOfRangeFields) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* key;
        std::optional<Json> value;  // none: the key is left out
    };
    // The integer cases lie outside int but inside 64 bits: 2147483648 and -2147483649 miss the
    // range by one, and 4294967296 would become 0 if it were merely cut to 32 bits. The decoder
    // thus has to check the range before it narrows. A temperature may be missing but not be a
    // string, and the number 1 does not pass for a Boolean.
    const Case cases[] = {
        {"timestamp", std::nullopt},
        {"percent", std::nullopt},
        {"rawPercent", std::nullopt},
        {"isCharging", std::nullopt},
        {"isPluggedIn", std::nullopt},
        {"cycleCount", std::nullopt},
        {"designCapacity", std::nullopt},
        {"maxCapacity", std::nullopt},
        {"percent", Json(nullptr)},
        {"percent", Json("80")},
        {"percent", Json(50.5)},
        {"percent", Json(2147483648LL)},
        {"percent", Json(-2147483649LL)},
        {"maxCapacity", Json(1000000000000LL)},
        {"cycleCount", Json(9223372036854775807LL)},
        {"macOSHealthPercent", Json(4294967296LL)},
        {"macOSHealthPercent", Json(92.5)},
        {"rawPercent", Json("79.6")},
        {"temperatureC", Json("31.2")},
        {"isCharging", Json(1)},
        {"timestamp", Json("2026-12-17T02:00:00Z")},
        {"timestamp", Json(inf)},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps the altered key the only thing wrong with it.
        Json j = TypeParam::encode(TypeParam::make());
        if (c.value) {
            j[c.key] = *c.value;
        } else {
            j.erase(c.key);
        }
        EXPECT_THROW(TypeParam::decode(j), DecodingError)
            << c.key << " = " << (c.value ? c.value->dump() : "(missing)");
    }
}

TYPED_TEST(BatteryFieldsJson, AcceptsIntegralNumbersAtTheEdgesOfTheRange) {
    auto record = TypeParam::make();
    // Decoding checks type and int range, not whether a reading is plausible, so even these
    // extremes pass. The health figure of 0 must come back as a present zero, not as absent.
    record.percent = std::numeric_limits<int>::max();
    record.cycleCount = std::numeric_limits<int>::min();
    record.macOSHealthPercent = 0;
    EXPECT_EQ(TypeParam::decode(json::parse(TypeParam::encode(record).dump())), record);

    // An integral number written with a fraction part of zero is still an integer.
    Json j = TypeParam::encode(TypeParam::make());
    // Accepted because the value is whole; 50.5 for the same key is refused above.
    j["percent"] = 80.0;
    EXPECT_EQ(TypeParam::decode(j).percent, 80);
}

}  // namespace
}  // namespace tw::core
