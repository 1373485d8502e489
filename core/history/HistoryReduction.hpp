#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/history/BatterySample.hpp"
#include "core/time/Calendar.hpp"
#include "platform/time/Date.hpp"

namespace tw::core {

// Reduces a range of samples, fed one by one in ascending time, to at most `maxPoints` samples:
// time is cut into buckets of one width (bucketWidth), each sample goes to the bucket its time
// falls in, and each non-empty bucket becomes one merged sample. With no more samples than
// maxPoints, or a maxPoints of 0 or less, the samples come back unchanged.
//
// The buckets lie on a grid counted from the Unix epoch, not from `from`: the same readings give
// the same points whenever the range is asked for, as long as they lie inside it. A grid that
// started at `from` would move with every query ending "now", and each look would average other
// readings together (a summary's first level changed at every refresh). The width leaves room for
// the partial buckets at both ends, so a range never touches more than maxPoints of them (a
// sample at `to` still goes into the last one).
//
// Buckets are summed as the samples arrive, so a 90-day range never has to be held in memory.
class SampleDownsampler {
  public:
    SampleDownsampler(Date from, Date to, int maxPoints);

    // The bucket width for a range of `spanSeconds` reduced to `maxPoints`: the span (at least
    // one second) over maxPoints − 1, or the whole span for a single point.
    static double bucketWidth(double spanSeconds, int maxPoints);

    void add(const BatterySample& sample);
    std::vector<BatterySample> finish();

    // The running sums of one bucket. The merged sample is the bucket's last sample with the
    // mean time, the mean percentage rounded half away from zero, and the mean raw percentage,
    // temperature and powers; sums are taken in arrival order.
    class Bucket {
      public:
        void add(const BatterySample& sample);
        // The averaged measurements alone, for a reader that fetches the last sample's state
        // later (it then passes that sample to merged()).
        void addMeasures(Date time, std::int64_t percent, double rawPercent, double temperatureC,
                         double systemPowerW, double batteryPowerW);
        bool empty() const { return count_ == 0; }
        BatterySample merged() const { return merged(last_); }
        BatterySample merged(BatterySample last) const;

      private:
        std::size_t count_ = 0;
        double time_ = 0, percent_ = 0, raw_ = 0, temperature_ = 0, system_ = 0, battery_ = 0;
        BatterySample last_;
    };

    int bucketIndex(Date time) const;

  private:
    void flush();

    double width_;
    double firstCell_;  // the grid cell `from` lies in
    int maxPoints_;
    bool reducing_;  // more samples than maxPoints have arrived
    std::vector<BatterySample> unchanged_;
    std::vector<BatterySample> merged_;
    Bucket bucket_;
    int bucketIndex_ = -1;
};

// SampleDownsampler for a reader that streams only the averaged measurements of each row and
// its row number: the merged points keep the row number of their bucket's last sample, whose
// remaining fields (charging and plug state, capacities, cycles, macOS health) the reader fills in
// afterwards. Sums, bucket boundaries and rounding are SampleDownsampler's. Rows must arrive in
// ascending time.
class MeasureDownsampler {
  public:
    MeasureDownsampler(Date from, Date to, int maxPoints) : grid_(from, to, maxPoints) {}

    void add(Date time, std::int64_t percent, double rawPercent, double temperatureC,
             double systemPowerW, double batteryPowerW, std::int64_t row);
    std::size_t count() const { return count_; }

    struct Point {
        BatterySample sample;  // the averaged fields set; the rest is for the caller to fill in
        std::int64_t lastRow;
    };
    std::vector<Point> finish();

  private:
    void flush();

    SampleDownsampler grid_;  // only for its bucket boundaries
    std::size_t count_ = 0;
    std::vector<Point> points_;
    SampleDownsampler::Bucket bucket_;
    int bucketIndex_ = -1;
    std::int64_t lastRow_ = 0;
};

// Sums samples, fed in ascending time, up per calendar day: each day's last sample with valid
// capacities gives the health and cycles, and its last present macOS figure the macOS health.
// Samples with a maximum or design capacity below 1 are skipped.
class DailyHealthSummary {
  public:
    explicit DailyHealthSummary(const Calendar& calendar) : dayCache_(calendar) {}
    DailyHealthSummary(const DailyHealthSummary&) = delete;
    DailyHealthSummary& operator=(const DailyHealthSummary&) = delete;

    void add(const BatterySample& sample);
    std::vector<DailyHealth> finish() const;

  private:
    struct Day {
        BatterySample last;
        std::optional<std::int64_t> macOSHealthPercent;
    };
    Calendar::DayCache dayCache_;
    std::map<Date, Day> days_;
    std::map<Date, Day>::iterator current_ = days_.end();
};

}  // namespace tw::core
