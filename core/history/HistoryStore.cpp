#include "core/history/HistoryStore.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/history/HistoryReduction.hpp"
#include "platform/fs/UserFolders.hpp"

namespace tw::core {

namespace {

constexpr const char* kJournalMode = "PRAGMA journal_mode=WAL";
constexpr const char* kCreateSamples =
    "CREATE TABLE IF NOT EXISTS samples (\n"
    "    ts REAL PRIMARY KEY, percent INTEGER, raw REAL, temp REAL, sys REAL, bat REAL,\n"
    "    charging INTEGER, plugged INTEGER, maxcap INTEGER, designcap INTEGER, cycles INTEGER)";
constexpr const char* kCreateMacOSHealth =
    "CREATE TABLE IF NOT EXISTS macos_health (ts REAL PRIMARY KEY, percent INTEGER)";
constexpr const char* kReadVersion = "PRAGMA user_version";
// Early builds on Apple silicon stored the raw sensor reading (tens of kelvin) as the
// temperature. Only values that make sense as °C once converted are rewritten.
constexpr const char* kRepairTemperatures =
    "UPDATE samples SET temp = temp * 10 - 273.15 WHERE temp * 10 - 273.15 BETWEEN 1 AND 100";
constexpr const char* kSetVersion1 = "PRAGMA user_version = 1";
constexpr const char* kSetVersion2 = "PRAGMA user_version = 2";
constexpr const char* kInsertSample =
    "INSERT OR REPLACE INTO samples (ts, percent, raw, temp, sys, bat, charging, plugged, maxcap, "
    "designcap, cycles)\nVALUES (?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kDeleteMacOSHealth = "DELETE FROM macos_health WHERE ts = ?";
constexpr const char* kInsertMacOSHealth = "INSERT OR REPLACE INTO macos_health VALUES (?, ?)";
constexpr const char* kSelectRange =
    "SELECT s.ts, s.percent, s.raw, s.temp, s.sys, s.bat, s.charging, s.plugged, s.maxcap, "
    "s.designcap, s.cycles, m.percent\n"
    "FROM samples s LEFT JOIN macos_health m ON m.ts = s.ts\n"
    "WHERE s.ts >= ? AND s.ts <= ? ORDER BY s.ts";
constexpr const char* kCount = "SELECT COUNT(*) FROM samples";
constexpr const char* kClear = "DELETE FROM samples; DELETE FROM macos_health";
constexpr const char* kPrunedTables[] = {"samples", "macos_health"};

// Runs `body`, turning SQLite's failures into the store's error.
template <class F>
auto translated(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const sqlite::Error& e) {
        throw HistoryStoreError::sqlite(e.what());
    }
}

sqlite::Database openDatabase(const std::filesystem::path& file) {
    if (file.has_parent_path()) platform::createDirectories(file.parent_path());
    return translated([&] { return sqlite::Database(file); });
}

}  // namespace

std::filesystem::path HistoryStore::defaultLocation() {
    return platform::applicationDataDirectory() / std::string(kFileName);
}

HistoryStore::HistoryStore(const std::filesystem::path& file, smc::MacChip chip)
    : chip_(chip), db_(openDatabase(file)) {
    translated([&] {
        db_.exec(kJournalMode);
        db_.exec(kCreateSamples);
        migrate();
    });
}

void HistoryStore::inTransaction(const std::function<void()>& body) {
    db_.exec("BEGIN IMMEDIATE");
    try {
        body();
        db_.exec("COMMIT");
    } catch (...) {
        try {
            db_.exec("ROLLBACK");
        } catch (const sqlite::Error&) {
            // The first failure is the one worth reporting; SQLite may already have rolled back.
        }
        throw;
    }
}

void HistoryStore::migrate() {
    std::int64_t version = 0;
    {
        auto statement = db_.prepare(kReadVersion);
        if (statement.step(kReadVersion) == sqlite::Statement::Step::row) version = statement.columnInt64(0);
    }
    if (version >= kSchemaVersion) return;
    // Each step commits together with the version it reaches, so an interrupted migration resumes
    // exactly where it stopped and never repairs the same temperatures twice.
    if (version <= 0) {
        inTransaction([&] {
            if (chip_ == smc::MacChip::appleSilicon) db_.exec(kRepairTemperatures);
            db_.exec(kSetVersion1);
        });
    }
    inTransaction([&] {
        db_.exec(kCreateMacOSHealth);
        db_.exec(kSetVersion2);
    });
}

void HistoryStore::insert(const BatterySample& sample) {
    std::lock_guard guard(lock_);
    translated([&] {
        const double ts = unixSeconds(sample.timestamp);
        {
            auto statement = db_.prepare(kInsertSample);
            statement.bind(1, ts)
                .bind(2, sample.percent)
                .bind(3, sample.rawPercent)
                .bind(4, sample.temperatureC)
                .bind(5, sample.systemPowerW)
                .bind(6, sample.batteryPowerW)
                .bind(7, sample.isCharging)
                .bind(8, sample.isPluggedIn)
                .bind(9, sample.maxCapacity)
                .bind(10, sample.designCapacity)
                .bind(11, sample.cycleCount);
            statement.stepDone("insert");
        }
        if (sample.macOSHealthPercent) {
            auto statement = db_.prepare(kInsertMacOSHealth);
            statement.bind(1, ts).bind(2, *sample.macOSHealthPercent);
            statement.stepDone("insert macOS health");
        } else {
            auto statement = db_.prepare(kDeleteMacOSHealth);
            statement.bind(1, ts);
            statement.stepDone("insert macOS health");
        }
    });
}

void HistoryStore::readRange(Date from, Date to, const std::function<void(const BatterySample&)>& row) {
    translated([&] {
        auto statement = db_.prepare(kSelectRange);
        statement.bind(1, unixSeconds(from)).bind(2, unixSeconds(to));
        BatterySample s;
        // Every step is checked: a busy, corrupt or unreadable database must surface as an error,
        // never as a list that silently ends early.
        while (statement.step("samples") == sqlite::Statement::Step::row) {
            s.timestamp = dateFromUnixSeconds(statement.columnDouble(0));
            s.percent = statement.columnInt64(1);
            s.rawPercent = statement.columnDouble(2);
            s.temperatureC = statement.columnDouble(3);
            s.systemPowerW = statement.columnDouble(4);
            s.batteryPowerW = statement.columnDouble(5);
            s.isCharging = statement.columnInt64(6) != 0;
            s.isPluggedIn = statement.columnInt64(7) != 0;
            s.maxCapacity = statement.columnInt64(8);
            s.designCapacity = statement.columnInt64(9);
            s.cycleCount = statement.columnInt64(10);
            s.macOSHealthPercent.reset();
            if (!statement.columnIsNull(11)) s.macOSHealthPercent = statement.columnInt64(11);
            row(s);
        }
    });
}

std::vector<BatterySample> HistoryStore::samples(Date from, Date to) {
    std::vector<BatterySample> result;
    std::lock_guard guard(lock_);
    readRange(from, to, [&](const BatterySample& s) { result.push_back(s); });
    return result;
}

std::vector<BatterySample> HistoryStore::samples(Date from, Date to, int maxPoints) {
    SampleDownsampler reducer(from, to, maxPoints);
    {
        std::lock_guard guard(lock_);
        readRange(from, to, [&](const BatterySample& s) { reducer.add(s); });
    }
    return reducer.finish();
}

std::vector<DailyHealth> HistoryStore::dailyHealth(int days, Date now, const Calendar& calendar) {
    const Date from = addSeconds(now, -static_cast<double>(days) * 86'400.0);
    DailyHealthSummary summary(calendar);
    {
        std::lock_guard guard(lock_);
        readRange(from, now, [&](const BatterySample& s) { summary.add(s); });
    }
    return summary.finish();
}

void HistoryStore::prune(Date before) {
    std::lock_guard guard(lock_);
    translated([&] {
        for (const char* table : kPrunedTables) {
            auto statement = db_.prepare(std::string("DELETE FROM ") + table + " WHERE ts < ?");
            statement.bind(1, unixSeconds(before));
            statement.stepDone("prune");
        }
    });
}

std::int64_t HistoryStore::count() {
    std::lock_guard guard(lock_);
    return translated([&] {
        auto statement = db_.prepare(kCount);
        if (statement.step("count") != sqlite::Statement::Step::row) {
            throw sqlite::Error("count: " + db_.errorMessage(), 0);
        }
        return statement.columnInt64(0);
    });
}

void HistoryStore::clear() {
    std::lock_guard guard(lock_);
    translated([&] { db_.exec(kClear); });
}

BatterySample HistoryStore::mergeBucket(std::span<const BatterySample> bucket) {
    SampleDownsampler::Bucket sum;
    for (const auto& s : bucket) sum.add(s);
    return sum.merged();
}

std::vector<BatterySample> HistoryStore::downsample(std::vector<BatterySample> samples, Date from, Date to,
                                                    int maxPoints) {
    SampleDownsampler reducer(from, to, maxPoints);
    // Out-of-order input still merges by bucket: bring each bucket's samples together, keeping
    // their order within it.
    if (maxPoints > 0 && samples.size() > static_cast<std::size_t>(maxPoints) &&
        !std::is_sorted(samples.begin(), samples.end(), [](const auto& a, const auto& b) {
            return a.timestamp < b.timestamp;
        })) {
        std::stable_sort(samples.begin(), samples.end(), [&](const auto& a, const auto& b) {
            return reducer.bucketIndex(a.timestamp) < reducer.bucketIndex(b.timestamp);
        });
    }
    for (const auto& s : samples) reducer.add(s);
    return reducer.finish();
}

std::vector<DailyHealth> HistoryStore::summarizeDays(const std::vector<BatterySample>& samples,
                                                     const Calendar& calendar) {
    DailyHealthSummary summary(calendar);
    for (const auto& s : samples) summary.add(s);
    return summary.finish();
}

}  // namespace tw::core
