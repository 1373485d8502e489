#include "core/history/HistoryReduction.hpp"

#include <algorithm>
#include <cmath>

namespace tw::core {

SampleDownsampler::SampleDownsampler(Date from, Date to, int maxPoints)
    : from_(from),
      width_(std::max(1.0, secondsBetween(from, to)) / std::max(maxPoints, 1)),
      maxPoints_(maxPoints),
      reducing_(false) {}

int SampleDownsampler::bucketIndex(Date time) const {
    const double index = std::trunc(secondsBetween(from_, time) / width_);
    if (!(index > 0)) return 0;  // also a time before `from`, or NaN
    return index >= maxPoints_ - 1 ? maxPoints_ - 1 : static_cast<int>(index);
}

void SampleDownsampler::add(const BatterySample& sample) {
    if (maxPoints_ <= 0) {
        unchanged_.push_back(sample);
        return;
    }
    if (!reducing_) {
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
    bucket_ = Bucket();
}

std::vector<BatterySample> SampleDownsampler::finish() {
    if (!reducing_) return std::move(unchanged_);
    flush();
    return std::move(merged_);
}

void SampleDownsampler::Bucket::add(const BatterySample& s) {
    ++count_;
    time_ += unixSeconds(s.timestamp);
    percent_ += static_cast<double>(s.percent);
    raw_ += s.rawPercent;
    temperature_ += s.temperatureC;
    system_ += s.systemPowerW;
    battery_ += s.batteryPowerW;
    last_ = s;
}

BatterySample SampleDownsampler::Bucket::merged() const {
    const double n = static_cast<double>(count_);
    BatterySample merged = last_;
    merged.timestamp = dateFromUnixSeconds(time_ / n);
    merged.percent = static_cast<std::int64_t>(std::round(percent_ / n));  // halves away from zero
    merged.rawPercent = raw_ / n;
    merged.temperatureC = temperature_ / n;
    merged.systemPowerW = system_ / n;
    merged.batteryPowerW = battery_ / n;
    return merged;
}

void DailyHealthSummary::add(const BatterySample& s) {
    if (s.maxCapacity < 1 || s.designCapacity < 1) return;
    const Date day = dayCache_.startOfDay(s.timestamp);
    if (current_ == days_.end() || current_->first != day) current_ = days_.try_emplace(day).first;
    current_->second.last = s;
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
