#include "core/history/HistoryStore.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/history/HistoryReduction.hpp"
#include "platform/fs/MoveAside.hpp"
#include "platform/fs/UserFolders.hpp"

namespace tw::core {

namespace {

constexpr const char* kJournalMode = "PRAGMA journal_mode=WAL";
// Reading the history through a memory map spares a system call and a copy per page; a 90-day
// chart reads the whole file (some 30 MB), and the default page cache holds only 2 MB of it.
constexpr const char* kMemoryMap = "PRAGMA mmap_size=268435456";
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
// The quick reduced queries. Each streams the columns it needs into a row sink, either over the
// whole table in row order (the cheapest walk: no index step and no seek per row) or over the
// time index; the sink keeps the rows of the range and checks that they come in time order.
constexpr const char* kMeasuresInTableOrder =
    "SELECT tw_rows(ts, percent, raw, temp, sys, bat, rowid) FROM samples";
constexpr const char* kMeasuresByTime =
    "SELECT tw_rows(ts, percent, raw, temp, sys, bat, rowid) FROM samples WHERE ts >= ? AND ts <= "
    "?";
constexpr const char* kCapacitiesInTableOrder =
    "SELECT tw_rows(ts, maxcap, designcap, cycles) FROM samples";
constexpr const char* kCapacitiesByTime =
    "SELECT tw_rows(ts, maxcap, designcap, cycles) FROM samples WHERE ts >= ? AND ts <= ?";
// A day's macOS figure: the last present one that belongs to a sample with valid capacities,
// found from the day's last such sample backwards (joined as the range query joins).
constexpr const char* kDayHealthFigure =
    "SELECT m.percent FROM macos_health m JOIN samples s ON s.ts = m.ts\n"
    "WHERE m.ts >= ? AND m.ts <= ? AND m.percent IS NOT NULL AND s.maxcap >= 1 AND s.designcap >= "
    "1\n"
    "ORDER BY m.ts DESC LIMIT 1";
// The state a merged point takes from its bucket's last sample, joined as the range query joins.
constexpr const char* kLastSampleState =
    "SELECT s.charging, s.plugged, s.maxcap, s.designcap, s.cycles, m.percent\n"
    "FROM samples s LEFT JOIN macos_health m ON m.ts = s.ts WHERE s.rowid = ?";
// The first and the last stored time, both through the time index. Text sorts above every number
// (9e999 reads as infinity), so a stray text time cannot hide the last real one.
constexpr const char* kTimeSpan =
    "SELECT (SELECT MIN(ts) FROM samples), (SELECT MAX(ts) FROM samples WHERE ts < 9e999)";
// Walking the whole table costs about 0.7 of walking the same rows through the time index, so it
// pays off once the range covers that share of the stored time.
constexpr double kWholeTableShare = 0.7;
constexpr const char* kCount = "SELECT COUNT(*) FROM samples";
// How many rows a range read returns, counted on the time index alone, so that the list is sized
// once: growing a list of a month's samples step by step costs more than reading them.
constexpr const char* kCountRange = "SELECT COUNT(*) FROM samples WHERE ts >= ? AND ts <= ?";
constexpr const char* kClear = "DELETE FROM samples; DELETE FROM macos_health";
constexpr const char* kPrunedTables[] = {"samples", "macos_health"};

// Runs `body`, turning SQLite's failures into the store's error.
template <class F>
auto translated(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const sqlite::SQLiteError& e) {
        throw HistoryStoreError::sqlite(e.what());
    }
}

// SQLite's verdict on a file that is not a database, or a malformed one. Anything else (a file
// it may not read or write, a full disk, a lock) says nothing about the file's contents.
bool isDamage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Reads the file's header and schema on a connection of its own; when SQLite finds the file
// damaged, moves it (and its journal files, which belong to it) to
// "<file>.damaged-<time>[-n]" so that nothing of it is lost and a fresh database can start.
std::optional<HistoryStore::SetAside> setAsideIfDamaged(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Opened read-only and as immutable, so that looking neither replays nor deletes the journal
    // files: an ordinary connection would take a journal it cannot use for garbage and remove it
    // on closing, and the journal may hold the newest rows of a file that is only half damaged.
    std::string uri = "file:";
    for (const unsigned char c : file.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    uri += "?immutable=1";
    sqlite3* probe = nullptr;
    int code =
        sqlite3_open_v2(uri.c_str(), &probe, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (code == SQLITE_OK) {
        code = sqlite3_exec(probe, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
    const std::string reason = probe != nullptr ? sqlite3_errmsg(probe) : "out of memory";
    sqlite3_close(probe);
    if (!isDamage(code)) return std::nullopt;
    const std::optional<std::filesystem::path> moved = platform::moveAside(file, ".damaged-");
    if (!moved) {
        throw HistoryStoreError::sqlite(
            "open: " + reason +
            "; the damaged file could not be moved aside: " + std::strerror(errno));
    }
    const std::string target = moved->string();
    for (const char* journal : {"-wal", "-shm"}) {
        const std::string from = file.string() + journal;
        // A journal left behind would be replayed into the fresh database.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (target + journal).c_str(),
                        RENAME_NOREPLACE) != 0 &&
            errno != ENOENT) {
            ::unlink(from.c_str());
        }
    }
    return HistoryStore::SetAside{target, reason};
}

sqlite::Database openDatabase(const std::filesystem::path& file) {
    if (file.has_parent_path()) platform::createDirectories(file.parent_path());
    return translated([&] { return sqlite::Database(file); });
}

// Holds one read snapshot across the statements of a quick query, so that the rows it streams
// and the rows it looks up afterwards are the same rows. Ended without COMMIT it rolls back.
class ReadTransaction {
  public:
    explicit ReadTransaction(sqlite::Database& db) : db_(db) { db_.exec("BEGIN"); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction() {
        if (!open_) return;
        try {
            db_.exec("ROLLBACK");
        } catch (const sqlite::SQLiteError&) {
            // Nothing was written; the error that brought us here is the one to report.
        }
    }
    void commit() {
        db_.exec("COMMIT");
        open_ = false;
    }

  private:
    sqlite::Database& db_;
    bool open_ = true;
};

// Keeps the rows of from…to the way the range query selects them (a time that is a number
// within both ends; NULL, text and blobs never are) and checks that they arrive in ascending time.
class RangeFilter {
  public:
    RangeFilter(double from, double to) : from_(from), to_(to) {}

    enum class Verdict { skip, take, outOfOrder };
    Verdict check(const sqlite::RowValues& row) {
        if (!row.isNumber(0)) return Verdict::skip;
        const double ts = row.real(0);
        if (!(ts >= from_ && ts <= to_)) return Verdict::skip;
        // Times are unique (the primary key), so rows in time order strictly increase.
        if (any_ && !(ts > last_)) return Verdict::outOfOrder;
        any_ = true;
        last_ = ts;
        return Verdict::take;
    }
    double last() const { return last_; }

  private:
    double from_, to_;
    double last_ = 0;
    bool any_ = false;
};

class MeasureSink : public sqlite::RowSink {
  public:
    MeasureSink(Date from, Date to, int maxPoints)
        : filter_(unixSeconds(from), unixSeconds(to)), reducer_(from, to, maxPoints) {}

    bool row(const sqlite::RowValues& row) override {
        switch (filter_.check(row)) {
            case RangeFilter::Verdict::skip:
                return true;
            case RangeFilter::Verdict::outOfOrder:
                return false;
            case RangeFilter::Verdict::take:
                break;
        }
        // Read and converted exactly as the range query reads its columns.
        reducer_.add(dateFromUnixSeconds(filter_.last()), row.integer(1), row.real(2), row.real(3),
                     row.real(4), row.real(5), row.integer(6));
        return true;
    }
    MeasureDownsampler& reducer() { return reducer_; }

  private:
    RangeFilter filter_;
    MeasureDownsampler reducer_;
};

// The samples' capacities summed up per calendar day: each day's last sample with valid
// capacities, and the first and last time of such samples (between them lie only that day's
// samples, as days follow each other in time).
class CapacitySink : public sqlite::RowSink {
  public:
    struct Day {
        Date start;
        double firstTs;
        double lastTs;
        BatterySample last;
    };

    CapacitySink(double from, double to, const Calendar& calendar)
        : filter_(from, to), dayCache_(calendar) {}

    bool row(const sqlite::RowValues& row) override {
        switch (filter_.check(row)) {
            case RangeFilter::Verdict::skip:
                return true;
            case RangeFilter::Verdict::outOfOrder:
                return false;
            case RangeFilter::Verdict::take:
                break;
        }
        const std::int64_t maxCapacity = row.integer(1);
        const std::int64_t designCapacity = row.integer(2);
        if (maxCapacity < 1 || designCapacity < 1) return true;
        const double ts = filter_.last();
        const Date time = dateFromUnixSeconds(ts);
        const Date start = dayCache_.startOfDay(time);
        if (days_.empty() || days_.back().start != start) {
            if (!days_.empty() && start < days_.back().start)
                return false;  // a calendar we cannot follow
            days_.push_back({start, ts, ts, {}});
        }
        Day& day = days_.back();
        day.lastTs = ts;
        day.last.timestamp = time;
        day.last.maxCapacity = maxCapacity;
        day.last.designCapacity = designCapacity;
        day.last.cycleCount = row.integer(3);
        return true;
    }
    const std::vector<Day>& days() const { return days_; }

  private:
    RangeFilter filter_;
    Calendar::DayCache dayCache_;
    std::vector<Day> days_;
};

}  // namespace

std::filesystem::path HistoryStore::defaultLocation() {
    return platform::applicationDataDirectory() / std::string(kFileName);
}

HistoryStore::HistoryStore(const std::filesystem::path& file, smc::MacChip chip)
    : chip_(chip), db_(openDatabase(file)) {
    translated([&] {
        db_.exec(kJournalMode);
        db_.exec(kMemoryMap);
        db_.exec(kCreateSamples);
        migrate();
    });
}

std::shared_ptr<HistoryStore> HistoryStore::openSettingDamagedAside(
    const std::filesystem::path& file, smc::MacChip chip) {
    auto setAside = setAsideIfDamaged(file);
    auto store = std::make_shared<HistoryStore>(file, chip);
    store->setAside_ = std::move(setAside);
    return store;
}

void HistoryStore::inTransaction(const std::function<void()>& body) {
    db_.exec("BEGIN IMMEDIATE");
    try {
        body();
        db_.exec("COMMIT");
    } catch (...) {
        rollBack();
        throw;
    }
}

void HistoryStore::inTransaction(std::string_view context, const std::function<void()>& body) {
    db_.prepare("BEGIN IMMEDIATE").stepDone(context);
    try {
        body();
        db_.prepare("COMMIT").stepDone(context);
    } catch (...) {
        rollBack();
        throw;
    }
}

void HistoryStore::rollBack() noexcept {
    try {
        db_.exec("ROLLBACK");
    } catch (...) {
        // The first failure is the one worth reporting; SQLite may already have rolled back.
    }
}

void HistoryStore::migrate() {
    std::int64_t version = 0;
    {
        auto statement = db_.prepare(kReadVersion);
        if (statement.step(kReadVersion) == sqlite::Statement::Step::row)
            version = statement.columnInt64(0);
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
    // The sample and its macOS figure go in together or not at all, and with one sync.
    translated([&] { inTransaction("insert", [&] { insertRows(sample); }); });
}

void HistoryStore::insertRows(const BatterySample& sample) {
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
}

void HistoryStore::readRange(Date from, Date to,
                             const std::function<void(const BatterySample&)>& row) {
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
    translated([&] {
        auto count = db_.prepare(kCountRange);
        count.bind(1, unixSeconds(from)).bind(2, unixSeconds(to));
        if (count.step("samples") == sqlite::Statement::Step::row)
            result.reserve(
                static_cast<std::size_t>(std::max<std::int64_t>(0, count.columnInt64(0))));
    });
    readRange(from, to, [&](const BatterySample& s) { result.push_back(s); });
    return result;
}

bool HistoryStore::walksWholeTable(double from, double to) {
    auto statement = db_.prepare(kTimeSpan);
    if (statement.step("samples") != sqlite::Statement::Step::row || !statement.columnIsNumber(0) ||
        !statement.columnIsNumber(1)) {
        return false;
    }
    const double first = statement.columnDouble(0);
    const double last = statement.columnDouble(1);
    if (!(last > first)) return true;
    return std::min(to, last) - std::max(from, first) >= kWholeTableShare * (last - first);
}

std::optional<std::vector<BatterySample>> HistoryStore::quickDownsample(Date from, Date to,
                                                                        int maxPoints) {
    const double lo = unixSeconds(from);
    const double hi = unixSeconds(to);
    if (maxPoints <= 0 || !(lo <= hi)) return std::nullopt;
    ReadTransaction read(db_);
    MeasureSink sink(from, to, maxPoints);
    {
        const bool whole = walksWholeTable(lo, hi);
        auto walk = db_.prepare(whole ? kMeasuresInTableOrder : kMeasuresByTime);
        if (!whole) walk.bind(1, lo).bind(2, hi);
        // Rows out of time order (a clock set back, an older file) leave the range query to do it.
        if (!walk.feed(db_, "samples", sink)) return std::nullopt;
    }
    // Few enough samples come back whole, as the range query reads them.
    if (sink.reducer().count() <= static_cast<std::size_t>(maxPoints)) return std::nullopt;

    std::vector<BatterySample> result;
    auto points = sink.reducer().finish();
    result.reserve(points.size());
    auto last = db_.prepare(kLastSampleState);
    for (auto& point : points) {
        last.bind(1, point.lastRow);
        // The row was read within this same snapshot, so it is there.
        if (last.step("samples") != sqlite::Statement::Step::row) return std::nullopt;
        BatterySample& s = point.sample;
        s.isCharging = last.columnInt64(0) != 0;
        s.isPluggedIn = last.columnInt64(1) != 0;
        s.maxCapacity = last.columnInt64(2);
        s.designCapacity = last.columnInt64(3);
        s.cycleCount = last.columnInt64(4);
        if (!last.columnIsNull(5)) s.macOSHealthPercent = last.columnInt64(5);
        last.reset();
        result.push_back(std::move(s));
    }
    read.commit();
    return result;
}

std::optional<std::vector<DailyHealth>> HistoryStore::quickDailyHealth(Date from, Date to,
                                                                       const Calendar& calendar) {
    const double lo = unixSeconds(from);
    const double hi = unixSeconds(to);
    if (!(lo <= hi)) return std::nullopt;
    ReadTransaction read(db_);
    CapacitySink capacities(lo, hi, calendar);
    {
        const bool whole = walksWholeTable(lo, hi);
        auto walk = db_.prepare(whole ? kCapacitiesInTableOrder : kCapacitiesByTime);
        if (!whole) walk.bind(1, lo).bind(2, hi);
        if (!walk.feed(db_, "samples", capacities)) return std::nullopt;
    }
    std::vector<DailyHealth> result;
    result.reserve(capacities.days().size());
    auto figure = db_.prepare(kDayHealthFigure);
    for (const auto& day : capacities.days()) {
        DailyHealth entry;
        entry.day = day.start;
        entry.healthPercent = day.last.healthPercent();
        entry.cycles = day.last.cycleCount;
        figure.bind(1, day.firstTs).bind(2, day.lastTs);
        if (figure.step("samples") == sqlite::Statement::Step::row)
            entry.macOSHealthPercent = figure.columnInt64(0);
        figure.reset();
        result.push_back(entry);
    }
    read.commit();
    return result;
}

std::vector<BatterySample> HistoryStore::samples(Date from, Date to, int maxPoints) {
    SampleDownsampler reducer(from, to, maxPoints);
    {
        std::lock_guard guard(lock_);
        if (auto quick = translated([&] { return quickDownsample(from, to, maxPoints); }))
            return std::move(*quick);
        readRange(from, to, [&](const BatterySample& s) { reducer.add(s); });
    }
    return reducer.finish();
}

std::vector<DailyHealth> HistoryStore::dailyHealth(int days, Date now, const Calendar& calendar) {
    const Date from = addSeconds(now, -static_cast<double>(days) * 86'400.0);
    DailyHealthSummary summary(calendar);
    {
        std::lock_guard guard(lock_);
        if (auto quick = translated([&] { return quickDailyHealth(from, now, calendar); }))
            return std::move(*quick);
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
            throw sqlite::SQLiteError("count: " + db_.errorMessage(), 0);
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

std::vector<BatterySample> HistoryStore::downsample(std::vector<BatterySample> samples, Date from,
                                                    Date to, int maxPoints) {
    SampleDownsampler reducer(from, to, maxPoints);
    // Out-of-order input still merges by bucket: bring each bucket's samples together, keeping
    // their order within it.
    if (maxPoints > 0 && samples.size() > static_cast<std::size_t>(maxPoints) &&
        !std::is_sorted(samples.begin(), samples.end(),
                        [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; })) {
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
