#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SqliteTestSupport.hpp"
#include "core/history/HistoryStore.hpp"

namespace tw::core {
namespace {

using smc::MacChip;
using test::RawDb;
using test::TempDir;

Date at(double unixSeconds) {
    return dateFromUnixSeconds(unixSeconds);
}

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

constexpr double kStart = 1'711'700'000;  // late March 2024: Berlin's clocks go forward in range
constexpr double kStep = 997;             // not a divisor of any bucket width

// The SQL texts the store's connection runs, to tell which way a query went.
std::vector<std::string>& executed() {
    static std::vector<std::string> texts;
    return texts;
}

bool ranRangeQuery() {
    for (const auto& text : executed()) {
        if (text.find("LEFT JOIN macos_health m ON m.ts = s.ts\nWHERE s.ts >=") !=
            std::string::npos)
            return true;
    }
    return false;
}

class QuickHistoryQueryTest : public ::testing::Test {
  protected:
    // A week of readings with the awkward parts of real files: a gap of a day and a half, readings
    // without capacities or without macOS's figure, figures without a reading or with no value, a
    // last reading stored twice, rows whose time is NULL or text, and values whose sums depend on
    // their order.
    void fill() {
        RawDb raw(file);
        raw.exec("BEGIN");
        unsigned seed = 12345;
        const auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<double>((seed >> 8) % 100000) / 997.0;
        };
        double t = kStart;
        for (int i = 0; i < 600; ++i, t += kStep) {
            if (i >= 200 && i < 330) continue;  // the Mac was off
            const int percent = 20 + i % 79;
            const int maxcap = i % 5 == 2 ? 0 : 4800 - i;  // now and then no capacity reading
            raw.exec("INSERT OR REPLACE INTO samples VALUES (" + number(t) + ", " +
                     std::to_string(percent) + ", " + number(percent + next()) + ", " +
                     number(25 + next()) + ", " + number(next()) + ", " + number(next() - 50) +
                     ", " + std::to_string(i % 3 == 0) + ", " + std::to_string(i % 5 != 0) + ", " +
                     std::to_string(maxcap) + ", 5000, " + std::to_string(100 + i / 90) + ")");
            if (i % 3 != 0) {
                raw.exec("INSERT OR REPLACE INTO macos_health VALUES (" + number(t) + ", " +
                         std::to_string(95 - i / 150) + ")");
            }
            if (i % 4 == 1) {  // a figure with no reading of the same time
                raw.exec("INSERT OR REPLACE INTO macos_health VALUES (" + number(t + 1) + ", 80)");
            }
        }
        // A day that ends with a figure on a reading without capacities, then a reading without a
        // figure, then one whose figure is NULL: none of them is the day's macOS figure.
        raw.exec("INSERT INTO samples VALUES (" + number(t) +
                 ", 50, 50.5, 30, 5, -5, 0, 1, 0, 5000, 107)");
        raw.exec("INSERT INTO macos_health VALUES (" + number(t) + ", 60)");
        raw.exec("INSERT INTO samples VALUES (" + number(t + kStep) +
                 ", 51, 51.5, 30, 5, -5, 0, 1, 4000, 5000, 107)");
        raw.exec("INSERT INTO samples VALUES (" + number(t + 2 * kStep) +
                 ", 52, 52.5, 30, 5, -5, 0, 1, 4000, 5000, 107)");
        raw.exec("INSERT INTO macos_health VALUES (" + number(t + 2 * kStep) + ", NULL)");
        last = t + 2 * kStep;
        // The last reading again, with other values: it replaces the first and stays last.
        raw.exec("INSERT OR REPLACE INTO samples VALUES (" + number(last) +
                 ", 77, 77.125, 30.5, 6.25, -4.75, 1, 1, 4000, 5000, 107)");
        raw.exec("INSERT INTO samples (ts, percent) VALUES (NULL, 1)");
        raw.exec("INSERT INTO samples (ts, percent) VALUES ('soon', 2)");
        raw.exec("INSERT INTO macos_health VALUES (NULL, 70)");
        raw.exec("COMMIT");
    }

    // The reduced queries must give exactly what the plain range query and the reductions of
    // lists in hand give: same points, same sums in the same order, same days.
    // With `quick`, the reduced queries must get there without the range query.
    void expectSameAsRangeQuery(HistoryStore& store, bool quick) {
        const Calendar berlin("Europe/Berlin");
        struct Range {
            double from, to;
        };
        const Range ranges[] = {
            {kStart - 5000, last + 5000},                  // everything: the whole table is walked
            {kStart, last},                                // both ends exactly on readings
            {kStart + 150 * kStep, kStart + 400 * kStep},  // a part, across the gap: the time index
            {kStart + 40 * kStep + 0.5, kStart + 90 * kStep},
        };
        for (const auto& range : ranges) {
            const Date from = at(range.from);
            const Date to = at(range.to);
            const auto plain = store.samples(from, to);
            ASSERT_GT(plain.size(), 40u);
            for (int maxPoints :
                 {1, 7, 360, static_cast<int>(plain.size()) - 1, static_cast<int>(plain.size())}) {
                SCOPED_TRACE("from " + number(range.from) + " to " + number(range.to) + ", " +
                             std::to_string(maxPoints) + " points");
                executed().clear();
                EXPECT_EQ(store.samples(from, to, maxPoints),
                          HistoryStore::downsample(plain, from, to, maxPoints));
                if (quick && maxPoints < static_cast<int>(plain.size())) {
                    EXPECT_FALSE(ranRangeQuery());
                }
            }
            for (int days : {1, 3, 9}) {
                SCOPED_TRACE("daily health over " + std::to_string(days) + " days to " +
                             number(range.to));
                const auto window = store.samples(addSeconds(to, -days * 86'400.0), to);
                executed().clear();
                EXPECT_EQ(store.dailyHealth(days, to, berlin),
                          HistoryStore::summarizeDays(window, berlin));
                if (quick) {
                    EXPECT_FALSE(ranRangeQuery());
                }
            }
        }
    }

    TempDir dir;
    std::filesystem::path file = dir / "history.sqlite";
    double last = 0;
    test::ConnectionHook trace{[](sqlite3* db) {
        sqlite3_trace_v2(
            db, SQLITE_TRACE_STMT,
            [](unsigned, void*, void* statement, void*) {
                executed().push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
                return 0;
            },
            nullptr);
    }};
};

TEST_F(QuickHistoryQueryTest, ReducedQueriesMatchTheRangeQueryExactly) {
    { HistoryStore create(file, MacChip::appleSilicon); }
    fill();
    HistoryStore store(file, MacChip::appleSilicon);
    expectSameAsRangeQuery(store, true);
}

// Rows stored out of time order (a reading of the past stored late, an older reading replaced)
// cannot be walked in table order; the queries still give the same results.
TEST_F(QuickHistoryQueryTest, RowsOutOfTimeOrderGiveTheSameResults) {
    { HistoryStore create(file, MacChip::appleSilicon); }
    fill();
    HistoryStore store(file, MacChip::appleSilicon);
    BatterySample late;
    late.timestamp = at(kStart + 60 * kStep + 13);
    late.percent = 64;
    late.rawPercent = 64.5;
    late.maxCapacity = 4700;
    late.designCapacity = 5000;
    late.macOSHealthPercent = 91;
    store.insert(late);
    late.timestamp = at(kStart + 450 * kStep);  // replaces a stored reading
    late.macOSHealthPercent.reset();
    store.insert(late);
    expectSameAsRangeQuery(store, false);
}

}  // namespace
}  // namespace tw::core
