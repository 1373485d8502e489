/*
 * Times reads, reductions and inserts on a battery history store backed by SQLite. The reading
 * benchmarks and the single-insert one share a synthetic 90-day database, built when a benchmark
 * first asks for it and deleted at exit; the insert comparison makes a small database of its own.
 * Two benchmarks run the store and hand-written SQLite in turn within a single iteration and
 * report medians and their ratio as counters. Synthetic readings end before a fixed time, and the
 * single inserts go after it, so range reads ending there see the same rows in whatever order the
 * benchmarks run.
 */
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/history/HealthInsight.hpp"
#include "core/history/HistoryStore.hpp"
#include "core/time/Calendar.hpp"

namespace {

using namespace tw;
using namespace tw::core;

constexpr int kDays = 90;
constexpr double kInterval = 30.0;
constexpr double kNow = 1'750'000'000.0;  // a fixed "now" keeps runs comparable

// A history file with 90 days of readings every 30 s (259,200 rows, each with macOS's figure),
// built once per run with one raw transaction (through the store it would take one sync per row)
// and removed at exit.
class NinetyDayHistory {
  public:
    NinetyDayHistory() {
        // Kept non-const because mkdtemp overwrites the six X characters in place with the name it
        // picked.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tw-history-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        file_ = folder_ / "history.sqlite";
        { HistoryStore create(file_, smc::MacChip::appleSilicon); }
        // The temporary store above has created the tables and is closed again, so the raw
        // connection finds them and has the file to itself. The lasting store is opened once the
        // rows are committed.
        fill();
        store_ = std::make_unique<HistoryStore>(file_, smc::MacChip::appleSilicon);
    }
    ~NinetyDayHistory() {
        // The store is closed before its folder is deleted. The error_code overload keeps a failed
        // removal from throwing out of a destructor.
        store_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    HistoryStore& store() { return *store_; }
    const std::filesystem::path& file() const { return file_; }
    // A function-local static is built on the first call, so a run filtered to other benchmarks
    // never pays for the fill. If the constructor throws, the next call tries again.
    static NinetyDayHistory& shared() {
        static NinetyDayHistory history;
        return history;
    }

  private:
    void fill() {
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* row = nullptr;
        // Neither INSERT names its columns, so the bind positions below must follow the order of
        // the table's own columns, and a change to the schema has to be repeated here.
        sqlite3_prepare_v2(db, "INSERT INTO samples VALUES (?,?,?,?,?,?,?,?,?,?,?)", -1, &row,
                           nullptr);
        sqlite3_stmt* health = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO macos_health VALUES (?,?)", -1, &health, nullptr);
        // 90 * 86,400 / 30 = 259,200 rows.
        const int count = static_cast<int>(kDays * 86'400 / kInterval);
        for (int i = 0; i < count; ++i) {
            // Row 0 falls exactly on the start of the queried range and the last row, i = 259,199,
            // falls 30 s before kNow.
            const double ts = kNow - kDays * 86'400.0 + i * kInterval;
            // One full wave takes about 1,257 rows, roughly ten and a half hours, and swings the
            // percentage between 40 and 80.
            const double phase = std::sin(i / 200.0);
            sqlite3_bind_double(row, 1, ts);
            sqlite3_bind_int64(row, 2, 60 + static_cast<int>(20 * phase));
            sqlite3_bind_double(row, 3, 60 + 20 * phase);
            sqlite3_bind_double(row, 4, 32 + 4 * phase);
            sqlite3_bind_double(row, 5, 8 + phase);
            sqlite3_bind_double(row, 6, 10 * phase);
            // Counts as charging during the positive half of the wave.
            sqlite3_bind_int64(row, 7, phase > 0);
            sqlite3_bind_int64(row, 8, 1);
            // Integer division makes capacity drop by one every 2,000 rows, from 4800 to 4671 at
            // the last row.
            sqlite3_bind_int64(row, 9, 4800 - i / 2000);
            sqlite3_bind_int64(row, 10, 5000);
            // 2,880 rows of 30 s make one day, so the cycle count rises by one a day, from 100 to
            // 189.
            sqlite3_bind_int64(row, 11, 100 + i / 2880);
            sqlite3_step(row);
            sqlite3_reset(row);
            // macOS reports its health figure with nearly every reading.
            sqlite3_bind_double(health, 1, ts);
            // Steps down once every 50,000 rows, from 96 to 91.
            sqlite3_bind_int64(health, 2, 96 - i / 50000);
            sqlite3_step(health);
            sqlite3_reset(health);
        }
        // Both statements must be finalized before the close, since sqlite3_close refuses a
        // connection that still has statements.
        sqlite3_finalize(row);
        sqlite3_finalize(health);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    std::filesystem::path folder_;
    std::filesystem::path file_;
    // Null until the constructor has filled the file; store() relies on the constructor having
    // finished.
    std::unique_ptr<HistoryStore> store_;
};

const Date kNowDate = dateFromUnixSeconds(kNow);
const Date kFrom = dateFromUnixSeconds(kNow - kDays * 86'400.0);

// The history chart: 90 days read and reduced to 360 points.
void BM_ChartQuery90Days(benchmark::State& state) {
    auto& store = NinetyDayHistory::shared().store();
    for (auto _ : state) {
        auto points = store.samples(kFrom, kNowDate, 360);
        benchmark::DoNotOptimize(points);
        // Guards the figure: 259,200 rows over 360 points is 720 rows, or six hours, per point,
        // and a result of another size would mean different work was timed.
        if (points.size() != 360) state.SkipWithError("unexpected point count");
    }
}
BENCHMARK(BM_ChartQuery90Days)->Unit(benchmark::kMillisecond);

// The read alone, for comparison with the chart query.
void BM_RangeRead90Days(benchmark::State& state) {
    auto& store = NinetyDayHistory::shared().store();
    for (auto _ : state) {
        auto rows = store.samples(kFrom, kNowDate);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_RangeRead90Days)->Unit(benchmark::kMillisecond);

void BM_Downsample260kTo360(benchmark::State& state) {
    // Read once outside the timed loop, so that only the reduction is measured.
    const auto rows = NinetyDayHistory::shared().store().samples(kFrom, kNowDate);
    for (auto _ : state) {
        auto points = HistoryStore::downsample(rows, kFrom, kNowDate, 360);
        benchmark::DoNotOptimize(points);
    }
}
BENCHMARK(BM_Downsample260kTo360)->Unit(benchmark::kMillisecond);

void BM_DailyHealth90Days(benchmark::State& state) {
    auto& store = NinetyDayHistory::shared().store();
    // A named zone keeps the day boundaries the same on every machine.
    const Calendar berlin("Europe/Berlin");
    for (auto _ : state) {
        auto days = store.dailyHealth(kDays, kNowDate, berlin);
        benchmark::DoNotOptimize(days);
    }
}
BENCHMARK(BM_DailyHealth90Days)->Unit(benchmark::kMillisecond);

// The health insight as the history loader makes it: the raw samples of the last 30 days (86,400
// rows) read from the store and explained, next to SQLite running the store's own range query on
// its own connection to the same file, every column of every row read out and nothing else. The
// two alternate, so that the page cache and the machine's load weigh on both alike; the medians
// and their ratio are the figures.
void BM_HealthInsightReadAgainstSQLite(benchmark::State& state) {
    auto& history = NinetyDayHistory::shared();
    const double from = kNow - HealthInsight::window;
    const Calendar calendar = Calendar::current();  // as the history loader takes it
    sqlite3* db = nullptr;
    sqlite3_open_v2(history.file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const char* sql =
        "SELECT s.ts, s.percent, s.raw, s.temp, s.sys, s.bat, s.charging, s.plugged, s.maxcap, "
        "s.designcap, s.cycles, m.percent\n"
        "FROM samples s LEFT JOIN macos_health m ON m.ts = s.ts\n"
        "WHERE s.ts >= ? AND s.ts <= ? ORDER BY s.ts";
    using Clock = std::chrono::steady_clock;
    auto millis = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    // Each holds one time per round, 15 in all, because the benchmark is registered with a single
    // iteration.
    std::vector<double> viaStore, bare;
    std::size_t rows = 0;
    double sink = 0;
    for (auto _ : state) {
        for (int i = 0; i < 15; ++i) {
            auto start = Clock::now();
            const HealthInsight insight(
                history.store().samples(dateFromUnixSeconds(from), kNowDate), calendar, 35.0);
            viaStore.push_back(millis(start));
            benchmark::DoNotOptimize(insight);

            start = Clock::now();
            // Preparing and finalizing the statement fall inside the timed span, so the bare
            // figure covers a whole query each round.
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
            sqlite3_bind_double(statement, 1, from);
            sqlite3_bind_double(statement, 2, kNow);
            // Reset each round, so the counter reports the rows of one query and not the sum of
            // 15.
            rows = 0;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                ++rows;
                sink += sqlite3_column_double(statement, 0);
                for (int column : {1, 6, 7, 8, 9, 10})
                    sink += double(sqlite3_column_int64(statement, column));
                for (int column = 2; column <= 5; ++column)
                    sink += sqlite3_column_double(statement, column);
                // The LEFT JOIN yields NULL here for a sample without a health row.
                if (sqlite3_column_type(statement, 11) != SQLITE_NULL)
                    sink += double(sqlite3_column_int64(statement, 11));
            }
            sqlite3_finalize(statement);
            bare.push_back(millis(start));
        }
    }
    // Gives the summed column values a use, so the reads feeding them count as needed work.
    benchmark::DoNotOptimize(sink);
    sqlite3_close(db);
    // Takes the vector by value, so sorting leaves the caller's order alone. With 15 times it
    // picks index 7, the true middle.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double load[1] = {0};
    state.counters["rows"] = double(rows);
    state.counters["insight_ms"] = median(viaStore);
    state.counters["sqlite_ms"] = median(bare);
    state.counters["ratio"] = median(viaStore) / median(bare);
    // getloadavg returns how many averages it filled in, and -1 stands for a load that could not
    // be read.
    state.counters["load1"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_HealthInsightReadAgainstSQLite)->Iterations(1)->Unit(benchmark::kMillisecond);

// One stored reading, as the model writes every 30 s (one committed write, synced to disk).
void BM_InsertOneSample(benchmark::State& state) {
    auto& store = NinetyDayHistory::shared().store();
    // The first insert lands one second after kNow, outside the ranges the reading benchmarks ask
    // for. The library may call this function several times while it settles the iteration count,
    // and each call starts from here again.
    double ts = kNow + 1;
    BatterySample sample;
    sample.percent = 80;
    sample.maxCapacity = 4700;
    sample.designCapacity = 5000;
    sample.macOSHealthPercent = 95;
    for (auto _ : state) {
        sample.timestamp = dateFromUnixSeconds(ts);
        ts += kInterval;
        store.insert(sample);
    }
}
BENCHMARK(BM_InsertOneSample)->Unit(benchmark::kMicrosecond);

// One stored reading through the store next to the floor measured in the same run: the same two
// rows written by raw SQLite in one transaction into the same file (prepared once, WAL, one
// sync). Inserts alternate between the two so that the disk's mood weighs on both alike.
void BM_InsertAgainstRawTransaction(benchmark::State& state) {
    constexpr int kInserts = 2000;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tw-insert-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path folder = pattern;
    const auto file = folder / "history.sqlite";
    std::vector<double> viaStore, raw;
    {
        // The store comes first because it creates the tables the raw statements are prepared
        // against. The enclosing block closes both connections before the folder is removed.
        HistoryStore store(file, smc::MacChip::appleSilicon);
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_stmt* row = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO samples VALUES (?,?,?,?,?,?,?,?,?,?,?)", -1,
                           &row, nullptr);
        sqlite3_stmt* health = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO macos_health VALUES (?,?)", -1, &health,
                           nullptr);
        auto rawInsert = [&](double ts) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_bind_double(row, 1, ts);
            // Fills the remaining ten columns with one placeholder value; only the number of
            // columns written matters here.
            for (int column = 2; column <= 11; ++column) sqlite3_bind_int64(row, column, 80);
            sqlite3_step(row);
            // Resetting lets the same prepared statement run again with new values on the next
            // insert.
            sqlite3_reset(row);
            sqlite3_bind_double(health, 1, ts);
            sqlite3_bind_int64(health, 2, 95);
            sqlite3_step(health);
            sqlite3_reset(health);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        };
        BatterySample sample;
        sample.percent = 80;
        sample.maxCapacity = 4700;
        sample.designCapacity = 5000;
        sample.macOSHealthPercent = 95;
        using Clock = std::chrono::steady_clock;
        auto micros = [](Clock::time_point from) {
            return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
        };
        for (auto _ : state) {
            for (int i = 0; i < kInserts; ++i) {
                sample.timestamp = dateFromUnixSeconds(kNow + i * kInterval);
                auto start = Clock::now();
                store.insert(sample);
                viaStore.push_back(micros(start));
                start = Clock::now();
                // Starts 1,000,000 s before the store's rows, while 2,000 inserts span only about
                // 60,000 s, so the two series never meet and neither replaces the other's rows.
                rawInsert(kNow - 1e6 + i * kInterval);
                raw.push_back(micros(start));
            }
        }
        sqlite3_finalize(row);
        sqlite3_finalize(health);
        sqlite3_close(db);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // With 2,000 times this takes index 1000, the upper of the two middle values.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double load[1] = {0};
    state.counters["store_us"] = median(viaStore);
    state.counters["raw_us"] = median(raw);
    state.counters["ratio"] = median(viaStore) / median(raw);
    state.counters["load1"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_InsertAgainstRawTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
