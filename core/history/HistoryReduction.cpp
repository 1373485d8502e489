/*
 * Shrinks a stream of samples with running sums, either to averaged points or to one entry per
 * day. Both downsamplers work alike: a new bucket index closes the open bucket through flush(),
 * and finish() closes the last one. Only one bucket is open at a time, so samples of the same
 * bucket must arrive together or they would come out as several points. Their finish() moves the
 * results out and is meant to be called once, at the end.
 */
#include "core/history/HistoryReduction.hpp"

#include <algorithm>
#include <cmath>

namespace tw::core {

double SampleDownsampler::bucketWidth(double spanSeconds, int maxPoints) {
    // An hour reduced to 61 points gives buckets of 60 seconds.
    return std::max(1.0, spanSeconds) / std::max(maxPoints - 1, 1);
}

SampleDownsampler::SampleDownsampler(Date from, Date to, int maxPoints)
    : width_(bucketWidth(secondsBetween(from, to), maxPoints)),
      firstCell_(std::floor(unixSeconds(from) / width_)),
      maxPoints_(maxPoints),
      reducing_(false) {}

int SampleDownsampler::bucketIndex(Date time) const {
    // With a width of 60 and a start at 90 seconds, the first cell is 1, and a time of 125 lies in
    // cell 2, which is index 1.
    const double index = std::floor(unixSeconds(time) / width_) - firstCell_;
    if (!(index > 0)) return 0;  // also a time before `from`, or NaN
    return index >= maxPoints_ - 1 ? maxPoints_ - 1 : static_cast<int>(index);
}

void SampleDownsampler::add(const BatterySample& sample) {
    if (maxPoints_ <= 0) {
        unchanged_.push_back(sample);
        return;
    }
    if (!reducing_) {
        // Until the limit is passed, samples are kept whole and also summed below. When one too
        // many arrives, the copies can be dropped at once because the buckets already contain
        // them.
        unchanged_.push_back(sample);
        if (unchanged_.size() > static_cast<std::size_t>(maxPoints_)) {
            reducing_ = true;
            std::vector<BatterySample>().swap(unchanged_);
        }
    }
    const int index = bucketIndex(sample.timestamp);
    if (index != bucketIndex_) flush();
    bucketIndex_ = index;
    bucket_.add(sample);
}

void SampleDownsampler::flush() {
    if (!bucket_.empty()) merged_.push_back(bucket_.merged());
    // A fresh bucket starts the sums and the count at zero again, so nothing leaks into the next
    // point.
    bucket_ = Bucket();
}

std::vector<BatterySample> SampleDownsampler::finish() {
    if (!reducing_) return std::move(unchanged_);
    flush();
    return std::move(merged_);
}

void SampleDownsampler::Bucket::add(const BatterySample& s) {
    addMeasures(s.timestamp, s.percent, s.rawPercent, s.temperatureC, s.systemPowerW,
                s.batteryPowerW);
    last_ = s;
}

void SampleDownsampler::Bucket::addMeasures(Date time, std::int64_t percent, double rawPercent,
                                            double temperatureC, double systemPowerW,
                                            double batteryPowerW) {
    ++count_;
    time_ += unixSeconds(time);
    percent_ += static_cast<double>(percent);
    raw_ += rawPercent;
    temperature_ += temperatureC;
    system_ += systemPowerW;
    battery_ += batteryPowerW;
}

BatterySample SampleDownsampler::Bucket::merged(BatterySample last) const {
    const double n = static_cast<double>(count_);
    BatterySample merged = std::move(last);
    merged.timestamp = dateFromUnixSeconds(time_ / n);
    // A mean of 79.5 is stored as 80. The count must not be zero here, which flush() ensures by
    // skipping empty buckets.
    merged.percent = static_cast<std::int64_t>(std::round(percent_ / n));  // halves away from zero
    merged.rawPercent = raw_ / n;
    merged.temperatureC = temperature_ / n;
    merged.systemPowerW = system_ / n;
    merged.batteryPowerW = battery_ / n;
    return merged;
}

void MeasureDownsampler::add(Date time, std::int64_t percent, double rawPercent,
                             double temperatureC, double systemPowerW, double batteryPowerW,
                             std::int64_t row) {
    ++count_;
    const int index = grid_.bucketIndex(time);
    // Flushing comes before lastRow_ is updated, so the closed point keeps the row of its own last
    // sample rather than the first row of the next bucket.
    if (index != bucketIndex_) flush();
    bucketIndex_ = index;
    bucket_.addMeasures(time, percent, rawPercent, temperatureC, systemPowerW, batteryPowerW);
    lastRow_ = row;
}

void MeasureDownsampler::flush() {
    if (!bucket_.empty()) points_.push_back({bucket_.merged(BatterySample{}), lastRow_});
    bucket_ = SampleDownsampler::Bucket();
}

std::vector<MeasureDownsampler::Point> MeasureDownsampler::finish() {
    flush();
    return std::move(points_);
}

void DailyHealthSummary::add(const BatterySample& s) {
    if (s.maxCapacity < 1 || s.designCapacity < 1) return;
    const Date day = dayCache_.startOfDay(s.timestamp);
    // Consecutive samples of one day reuse the iterator and skip the map lookup. Inserting into a
    // std::map leaves its iterators valid, and try_emplace returns the existing entry for a day
    // already seen.
    if (current_ == days_.end() || current_->first != day) current_ = days_.try_emplace(day).first;
    current_->second.last = s;
    // Kept apart from the last sample, so a later sample without a figure does not erase one seen
    // earlier that day.
    if (s.macOSHealthPercent) current_->second.macOSHealthPercent = s.macOSHealthPercent;
}

std::vector<DailyHealth> DailyHealthSummary::finish() const {
    std::vector<DailyHealth> result;
    result.reserve(days_.size());
    for (const auto& [start, day] : days_) {
        DailyHealth entry;
        entry.day = start;
        entry.healthPercent = day.last.healthPercent();
        entry.cycles = day.last.cycleCount;
        entry.macOSHealthPercent = day.macOSHealthPercent;
        result.push_back(entry);
    }
    return result;
}

}  // namespace tw::core
