#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/history/HistoryStore.hpp"

namespace tw::core {
namespace {

Date at(double unixSeconds) {
    return dateFromUnixSeconds(unixSeconds);
}

BatterySample sampleAt(double t, std::int64_t percent = 50) {
    BatterySample s;
    s.timestamp = at(t);
    s.percent = percent;
    s.rawPercent = static_cast<double>(percent);
    s.maxCapacity = 4000;
    s.designCapacity = 5000;
    return s;
}

std::vector<BatterySample> samplesAt(std::initializer_list<double> times) {
    std::vector<BatterySample> out;
    for (double t : times) out.push_back(sampleAt(t));
    return out;
}

std::vector<double> timesOf(const std::vector<BatterySample>& samples) {
    std::vector<double> out;
    for (const auto& s : samples) out.push_back(unixSeconds(s.timestamp));
    return out;
}

struct BucketCase {
    const char* name;
    std::vector<double> times;
    double from;
    double to;
    int maxPoints;
    std::vector<double> expectedTimes;  // each result's (mean) time
};
void PrintTo(const BucketCase& c, std::ostream* os) {
    *os << c.name;
}

class DownsamplingTest : public ::testing::TestWithParam<BucketCase> {};

TEST_P(DownsamplingTest, BucketsByEqualWidthsOfTheRange) {
    const auto& p = GetParam();
    std::vector<BatterySample> input;
    for (double t : p.times) input.push_back(sampleAt(t));
    const auto result = HistoryStore::downsample(input, at(p.from), at(p.to), p.maxPoints);
    EXPECT_EQ(timesOf(result), p.expectedTimes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownsamplingTest,
    ::testing::Values(
        BucketCase{.name = "noLimit",
                   .times = {0, 10, 20},
                   .from = 0,
                   .to = 100,
                   .maxPoints = 0,
                   .expectedTimes = {0, 10, 20}},
        BucketCase{.name = "negativeLimit",
                   .times = {0, 10, 20},
                   .from = 0,
                   .to = 100,
                   .maxPoints = -4,
                   .expectedTimes = {0, 10, 20}},
        BucketCase{.name = "asManyAsTheLimit",
                   .times = {0, 10, 20},
                   .from = 0,
                   .to = 100,
                   .maxPoints = 3,
                   .expectedTimes = {0, 10, 20}},
        // Width 90/3 = 30 s on the grid from the epoch: an edge belongs to the bucket it opens,
        // the empty bucket 60…90 gives nothing, and the samples at `to` make the fourth bucket.
        BucketCase{.name = "edgesAndEnd",
                   .times = {0, 29.5, 30, 59, 90, 90},
                   .from = 0,
                   .to = 90,
                   .maxPoints = 4,
                   .expectedTimes = {14.75, 44.5, 90}},
        // The buckets keep to the grid (0, 30, 60, 90, …) wherever the range starts: a range from
        // 15 s cuts 15…30 as its first bucket rather than 15…45.
        BucketCase{.name = "gridIgnoresWhereTheRangeStarts",
                   .times = {15, 29, 30, 31, 60, 61, 105},
                   .from = 15,
                   .to = 105,
                   .maxPoints = 4,
                   .expectedTimes = {22, 30.5, 60.5, 105}},
        // A zero-length range is one second wide for the division: width 1 s for two points,
        // all in one bucket.
        BucketCase{.name = "zeroLengthRange",
                   .times = {50, 50, 50},
                   .from = 50,
                   .to = 50,
                   .maxPoints = 2,
                   .expectedTimes = {50}},
        // Half a second of range also counts as one second: all three share the bucket 50…51.
        BucketCase{.name = "subSecondRange",
                   .times = {50, 50.25, 50.5},
                   .from = 50,
                   .to = 50.5,
                   .maxPoints = 2,
                   .expectedTimes = {50.25}},
        // A single point takes the whole range, whatever grid cells it spans.
        BucketCase{.name = "onePoint",
                   .times = {10, 20, 90},
                   .from = 10,
                   .to = 95,
                   .maxPoints = 1,
                   .expectedTimes = {40}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RoundingCase {
    std::vector<std::int64_t> percents;
    std::int64_t merged;
};
void PrintTo(const RoundingCase& c, std::ostream* os) {
    *os << "mean of";
    for (auto p : c.percents) *os << " " << p;
    *os << " → " << c.merged;
}

class BucketRoundingTest : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(BucketRoundingTest, PercentIsTheMeanRoundedHalfAwayFromZero) {
    std::vector<BatterySample> bucket;
    double t = 0;
    for (auto p : GetParam().percents) bucket.push_back(sampleAt(t++, p));
    EXPECT_EQ(HistoryStore::mergeBucket(bucket).percent, GetParam().merged);
}

INSTANTIATE_TEST_SUITE_P(Means, BucketRoundingTest,
                         ::testing::Values(RoundingCase{{50, 51}, 51},
                                           RoundingCase{{49, 50, 50}, 50},
                                           RoundingCase{{49, 50}, 50},
                                           RoundingCase{{50, 50, 51}, 50}, RoundingCase{{0, 1}, 1},
                                           RoundingCase{{100}, 100}),
                         [](const auto& info) {
                             std::string name = "Of";
                             for (auto p : info.param.percents) name += std::to_string(p) + "_";
                             name.pop_back();
                             return name;
                         });

TEST(BucketMergeTest, AMergedBucketAveragesMeasurementsAndKeepsTheLastSampleState) {
    BatterySample first = sampleAt(100, 80);
    first.rawPercent = 80.5;
    first.temperatureC = 30;
    first.systemPowerW = 10;
    first.batteryPowerW = 20;
    first.isCharging = true;
    first.isPluggedIn = true;
    first.maxCapacity = 4100;
    first.cycleCount = 7;
    first.macOSHealthPercent = 92;
    BatterySample last = sampleAt(130, 81);
    last.rawPercent = 81.5;
    last.temperatureC = 33;
    last.systemPowerW = 12;
    last.batteryPowerW = -4;
    last.isCharging = false;
    last.isPluggedIn = false;
    last.maxCapacity = 4050;
    last.cycleCount = 8;
    // `last` carries no macOS figure, and the merged sample keeps that absence.

    BatterySample expected = last;
    expected.timestamp = at(115);
    expected.percent = 81;
    expected.rawPercent = 81.0;
    expected.temperatureC = 31.5;
    expected.systemPowerW = 11;
    expected.batteryPowerW = 8;
    const std::vector<BatterySample> bucket{first, last};
    EXPECT_EQ(HistoryStore::mergeBucket(bucket), expected);

    // The same through downsampling: one bucket spanning both.
    EXPECT_EQ(HistoryStore::downsample(bucket, at(100), at(130), 1),
              std::vector<BatterySample>{expected});
}

TEST(BucketMergeTest, OutOfOrderInputStillMergesByBucket) {
    const auto result = HistoryStore::downsample(samplesAt({60, 0, 70, 10}), at(0), at(100), 3);
    EXPECT_EQ(timesOf(result), (std::vector<double>{5, 65}));
}

// The history page polls "the last 7 days" every 30 seconds, so each query's range ends at
// another moment. Readings that lie inside every one of those ranges must come out as the same
// points each time: the summary's first level and the chart may not change while the data does
// not.
TEST(DownsamplingTest, TheSameReadingsGiveTheSamePointsWhereverTheRangeEnds) {
    const double start = 1'797'000'000;  // some time in 2026
    std::vector<BatterySample> readings;
    for (int i = 0; i < 900; ++i) {
        // Charging from 65 % by one percent every nine minutes, then falling.
        const auto percent = static_cast<std::int64_t>(i < 450 ? 65 + i / 18 : 90 - (i - 450) / 18);
        readings.push_back(sampleAt(start + 30.0 * i, percent));
    }
    const double last = start + 30.0 * 899;
    for (const double span : {86'400.0, 604'800.0, 7'776'000.0}) {
        SCOPED_TRACE(span);
        const double firstEnd = last + 60;
        const auto first =
            HistoryStore::downsample(readings, at(firstEnd - span), at(firstEnd), 360);
        ASSERT_LE(first.size(), 360u);
        ASSERT_LT(first.size(), readings.size());
        for (const double later : {29.0, 30.0, 97.5, 1'000.0, 3'333.3, 40'000.0}) {
            const double end = firstEnd + later;
            if (end - span > start) continue;  // the oldest readings would drop out
            EXPECT_EQ(HistoryStore::downsample(readings, at(end - span), at(end), 360), first)
                << "ending " << later << " s later";
        }
    }
}

}  // namespace
}  // namespace tw::core
