/*
 * Runs the history store against real SQLite files in a temporary folder and checks what ends up
 * in them. Most tests write or open through HistoryStore, then look at the same file through a
 * separate raw connection, so a result cannot come from state held in the store. Old files are
 * built by hand to drive the migration, which has to commit each step together with its version
 * number. Failures are forced from outside, by a hook on the connection, a trigger, a clashing
 * index or a second writer, and the tests then check both the error text and that nothing was left
 * half done.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "SqliteTestSupport.hpp"
#include "core/history/HistoryStore.hpp"
#include "platform/fs/UserFolders.hpp"

namespace tw::core {
namespace {

using smc::MacChip;
using test::RawDb;
using test::TempDir;

Date at(double unixSeconds) {
    return dateFromUnixSeconds(unixSeconds);
}

// Builds a complete reading in which the numeric fields differ from one another, so two columns
// swapped on the way in or out would break an equality check. The fractions (.25 and .5) are exact
// in binary, which lets whole samples be compared with == after a trip through REAL columns.
BatterySample sample(double unixSeconds, std::int64_t percent = 50,
                     std::optional<std::int64_t> macOSHealth = std::nullopt) {
    BatterySample s;
    s.timestamp = at(unixSeconds);
    s.percent = percent;
    s.rawPercent = percent + 0.25;
    s.temperatureC = 31.5;
    s.systemPowerW = 7.5;
    s.batteryPowerW = -6.25;
    s.isCharging = false;
    s.isPluggedIn = true;
    // 4500 of 5000 is a health of 90 %, the figure the daily health test expects where it leaves
    // the capacities alone.
    s.maxCapacity = 4500;
    s.designCapacity = 5000;
    s.cycleCount = 120;
    s.macOSHealthPercent = macOSHealth;
    return s;
}

// The column order matters: writeOldFile inserts by position. There is no macos_health table here,
// because adding it is the second migration step.
const char* kOldSamplesTable =
    "CREATE TABLE samples (ts REAL PRIMARY KEY, percent INTEGER, raw REAL, temp REAL, sys REAL, "
    "bat REAL, "
    "charging INTEGER, plugged INTEGER, maxcap INTEGER, designcap INTEGER, cycles INTEGER)";

// A file as an older build left it: the samples table, two temperatures, and a version number.
void writeOldFile(const std::filesystem::path& file, int version) {
    RawDb raw(file);
    raw.exec(kOldSamplesTable);
    // The two temperatures fall on either side of the repair's plausibility check: 30.31 turns
    // into 29.95, while 45.0 would turn into 176.85 and has to be kept.
    raw.exec("INSERT INTO samples VALUES (1000, 50, 50.0, 30.31, 5, -5, 0, 1, 4500, 5000, 10)");
    raw.exec("INSERT INTO samples VALUES (2000, 51, 51.0, 45.0, 5, -5, 0, 1, 4500, 5000, 10)");
    raw.exec("PRAGMA user_version = " + std::to_string(version));
}

// The expected result of the temperature repair: 30.31 * 10 is 303.1 kelvin, and less 273.15 that
// is 29.95 °C. The formula is not idempotent, since a second pass would give 26.35, which is why
// the migration tests watch so closely that it runs once.
double repaired(double stored) {
    return stored * 10 - 273.15;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's file. Only the
// path is prepared here; the file itself appears when a test opens a store or calls writeOldFile.
class HistoryStoreTest : public ::testing::Test {
  protected:
    // Must stay declared before file, whose initializer uses it.
    TempDir dir;
    std::filesystem::path file = dir / "history.sqlite";
};

TEST_F(HistoryStoreTest, NewFileIsCreatedWithItsFolderAtTheCurrentSchema) {
    // None of the folders below the temporary one exist yet, so opening the store has to create
    // the whole chain first.
    const auto nested = dir / "a/b/Tidewarden/history.sqlite";
    HistoryStore store(nested, MacChip::appleSilicon);
    EXPECT_EQ(store.count(), 0);

    // Opened while the store still holds the file. WAL mode is recorded in the database file
    // itself, so a second connection reports it too.
    RawDb raw(nested);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    EXPECT_TRUE(raw.hasTable("samples"));
    EXPECT_TRUE(raw.hasTable("macos_health"));
}

TEST(HistoryStoreLocation, LivesInTheApplicationDataFolder) {
    EXPECT_EQ(HistoryStore::defaultLocation(),
              platform::applicationDataDirectory() / "history.sqlite");
}

// One old file and what it should look like after opening. firstTemp and secondTemp are the
// expected values of the rows at ts 1000 and 2000; finalVersion is the user_version expected
// afterwards.
struct MigrationCase {
    const char* name;
    int version;
    MacChip chip;
    double firstTemp;
    double secondTemp;
    int finalVersion;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MigrationCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const MigrationCase& c, std::ostream* os) {
    *os << c.name;
}

// The base fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HistoryMigrationTest : public HistoryStoreTest,
                             public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(HistoryMigrationTest, OldFilesReachTheCurrentSchema) {
    const auto& p = GetParam();
    writeOldFile(file, p.version);
    {
        // The inner scope closes the store before the file is opened again, so the second opening
        // starts from what was really written.
        HistoryStore store(file, p.chip);
        EXPECT_EQ(store.count(), 2);
    }
    // Opening again changes nothing more.
    { HistoryStore again(file, p.chip); }
    RawDb raw(file);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), p.finalVersion);
    // writeOldFile does not create macos_health, so a file that already claims version 2 or 7 may
    // lack it. Only versions 0 and 1 have to gain the table.
    EXPECT_TRUE(raw.hasTable("macos_health") || p.version >= 2);
    EXPECT_DOUBLE_EQ(raw.real("SELECT temp FROM samples WHERE ts = 1000"), p.firstTemp);
    EXPECT_DOUBLE_EQ(raw.real("SELECT temp FROM samples WHERE ts = 2000"), p.secondTemp);
}

// The repair is expected for a single combination, version 0 on Apple silicon. Intel files go up
// to version 2 with their temperatures untouched, files at version 1 or 2 count as repaired
// already, and a version above the current one is neither changed nor lowered. The case names
// become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, HistoryMigrationTest,
                         ::testing::Values(
                             // 45.0 would become 176.85 °C, outside 1…100, so it stays.
                             MigrationCase{.name = "v0AppleSilicon",
                                           .version = 0,
                                           .chip = MacChip::appleSilicon,
                                           .firstTemp = repaired(30.31),
                                           .secondTemp = 45.0,
                                           .finalVersion = 2},
                             MigrationCase{.name = "v0Intel",
                                           .version = 0,
                                           .chip = MacChip::intel,
                                           .firstTemp = 30.31,
                                           .secondTemp = 45.0,
                                           .finalVersion = 2},
                             MigrationCase{.name = "v1AppleSilicon",
                                           .version = 1,
                                           .chip = MacChip::appleSilicon,
                                           .firstTemp = 30.31,
                                           .secondTemp = 45.0,
                                           .finalVersion = 2},
                             MigrationCase{.name = "v2AppleSilicon",
                                           .version = 2,
                                           .chip = MacChip::appleSilicon,
                                           .firstTemp = 30.31,
                                           .secondTemp = 45.0,
                                           .finalVersion = 2},
                             MigrationCase{.name = "v7IsLeftAlone",
                                           .version = 7,
                                           .chip = MacChip::appleSilicon,
                                           .firstTemp = 30.31,
                                           .secondTemp = 45.0,
                                           .finalVersion = 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opens the store with a connection that kills the process the moment the first migration step
// asks for its version number to be written.
void openDyingAtVersionBump(const std::filesystem::path& file) {
    // The hook has to exist before the store is built, because it acts on the connection the
    // constructor opens and the migration runs inside that constructor.
    test::ConnectionHook hook([](sqlite3* db) {
        sqlite3_set_authorizer(
            db,
            [](void*, int action, const char* name, const char* value, const char*, const char*) {
                if (action == SQLITE_PRAGMA && name && std::string(name) == "user_version" &&
                    value && std::string(value) == "1") {
                    ::_exit(0);
                }
                return SQLITE_OK;
            },
            nullptr);
    });
    // Not expected to return. If it does, the exit code 1 below makes the death test fail.
    HistoryStore store(file, MacChip::appleSilicon);
    ::_exit(1);  // the migration never reached the version bump
}

// Simulates the process dying after the temperature repair ran but before its version number was
// written: the repair must not have reached the file on its own, or the next start repairs the
// already repaired values a second time (29.95 would become 26.35).
TEST_F(HistoryStoreTest, CrashBetweenRepairAndVersionBumpRepairsOnlyOnce) {
    writeOldFile(file, 0);
    // The death test runs the call in a child process, so this process survives it and can inspect
    // the file the child left behind.
    EXPECT_EXIT(openDyingAtVersionBump(file), ::testing::ExitedWithCode(0), "");

    {
        // The old version and the old temperature must both still be there. The new temperature
        // beside version 0 would mean the repair was committed on its own.
        RawDb raw(file);
        EXPECT_EQ(raw.integer("PRAGMA user_version"), 0);
        EXPECT_DOUBLE_EQ(raw.real("SELECT temp FROM samples WHERE ts = 1000"), 30.31);
    }
    // Starts again from version 0, so the repair runs now for the first time: 30.31 becomes 29.95.
    HistoryStore store(file, MacChip::appleSilicon);
    RawDb raw(file);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
    EXPECT_DOUBLE_EQ(raw.real("SELECT temp FROM samples WHERE ts = 1000"), repaired(30.31));
}

// Here the process lives on after the version bump is refused, so the store itself has to undo the
// repair; in the crash test SQLite discards the unfinished transaction instead.
TEST_F(HistoryStoreTest, FailedVersionBumpRollsTheRepairBack) {
    writeOldFile(file, 0);
    {
        test::ConnectionHook hook([](sqlite3* db) {
            sqlite3_set_authorizer(
                db,
                [](void*, int action, const char* name, const char* value, const char*,
                   const char*) {
                    const bool bump = action == SQLITE_PRAGMA && name &&
                                      std::string(name) == "user_version" && value &&
                                      std::string(value) == "1";
                    // Denying makes the statement fail to compile with "not authorized", which the
                    // store is expected to report behind the statement's text.
                    return bump ? SQLITE_DENY : SQLITE_OK;
                },
                nullptr);
        });
        // FAIL() returns from the test rather than throwing, so the handler below sees only errors
        // raised by the store.
        try {
            HistoryStore store(file, MacChip::appleSilicon);
            FAIL() << "expected the migration to fail";
        } catch (const HistoryStoreError& e) {
            // Errors compare by value, and the message is the failed statement, a colon and
            // SQLite's own text.
            EXPECT_EQ(e, HistoryStoreError::sqlite("PRAGMA user_version = 1: not authorized"));
            EXPECT_STREQ(e.what(), "PRAGMA user_version = 1: not authorized");
        }
    }
    RawDb raw(file);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 0);
    EXPECT_DOUBLE_EQ(raw.real("SELECT temp FROM samples WHERE ts = 1000"), 30.31);
}

// A failure in the second step keeps the first step's work and its version, and the next
// opening resumes from there without repeating the repair.
TEST_F(HistoryStoreTest, MigrationResumesAfterAFailedSecondStep) {
    writeOldFile(file, 0);
    // An index that takes the new table's name makes its creation fail.
    RawDb(file).exec("CREATE INDEX macos_health ON samples(percent)");
    // IF NOT EXISTS forgives an existing table, not an index of the same name, so the second step
    // fails after the first has been committed.
    try {
        HistoryStore store(file, MacChip::appleSilicon);
        FAIL() << "expected the migration to fail";
    } catch (const HistoryStoreError& e) {
        EXPECT_STREQ(
            e.what(),
            "CREATE TABLE IF NOT EXISTS macos_health (ts REAL PRIMARY KEY, percent INTEGER): "
            "there is already an index named macos_health");
    }
    {
        RawDb raw(file);
        // Version 1 beside the repaired value shows the first step was committed as a whole and
        // was not rolled back with the second.
        EXPECT_EQ(raw.integer("PRAGMA user_version"), 1);
        EXPECT_DOUBLE_EQ(raw.real("SELECT temp FROM samples WHERE ts = 1000"), repaired(30.31));
        // Removes the obstacle, so the next opening can create the table.
        raw.exec("DROP INDEX macos_health");
    }
    HistoryStore store(file, MacChip::appleSilicon);
    RawDb raw(file);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
    // Still 29.95. A migration that began again from the first step would have left 26.35.
    EXPECT_DOUBLE_EQ(raw.real("SELECT temp FROM samples WHERE ts = 1000"), repaired(30.31));
}

TEST_F(HistoryStoreTest, SamplesRoundTripWithAndWithoutMacOSHealth) {
    HistoryStore store(file, MacChip::intel);
    // The fractional seconds .5 and .25 are exact in binary, so the timestamps come back equal.
    BatterySample charging = sample(1'718'000'000.5, 81, 93);
    charging.isCharging = true;
    charging.batteryPowerW = 12.75;
    charging.systemPowerW = 0;
    BatterySample unplugged = sample(1'718'000'030.25, 80);
    unplugged.isPluggedIn = false;
    // A macOS figure of 0 is still a figure and must not be read back as missing; the same goes
    // for a charge of 0 and the zero capacities below.
    BatterySample odd = sample(1'718'000'060, 0, 0);
    odd.maxCapacity = 0;
    odd.designCapacity = 0;
    for (const auto& s : {charging, unplugged, odd}) store.insert(s);

    EXPECT_EQ(store.samples(at(0), at(2e9)),
              (std::vector<BatterySample>{charging, unplugged, odd}));
    EXPECT_EQ(store.count(), 3);
    // Only readings with a figure get a row here: charging with 93 and odd with 0, but not
    // unplugged.
    EXPECT_EQ(RawDb(file).integer("SELECT COUNT(*) FROM macos_health"), 2);
}

TEST_F(HistoryStoreTest, ASecondSampleAtTheSameTimeReplacesTheFirst) {
    HistoryStore store(file, MacChip::appleSilicon);
    store.insert(sample(1000, 40, 95));
    const BatterySample replacement = sample(1000, 41);  // without a macOS figure
    // The second reading brings no figure, so the 95 stored for the same time has to be removed as
    // well. Otherwise the new reading would come back with the old one's figure.
    store.insert(replacement);
    EXPECT_EQ(store.samples(at(0), at(5000)), std::vector<BatterySample>{replacement});
    EXPECT_EQ(RawDb(file).integer("SELECT COUNT(*) FROM macos_health"), 0);
    EXPECT_EQ(store.count(), 1);
}

TEST_F(HistoryStoreTest, RangeIncludesBothEnds) {
    HistoryStore store(file, MacChip::appleSilicon);
    // Each end of the range queried below has one reading exactly on it and one half a second
    // outside.
    for (double t : {999.5, 1000.0, 1500.0, 2000.0, 2000.5}) store.insert(sample(t));
    std::vector<Date> times;
    for (const auto& s : store.samples(at(1000), at(2000))) times.push_back(s.timestamp);
    EXPECT_EQ(times, (std::vector<Date>{at(1000), at(1500), at(2000)}));
    EXPECT_TRUE(store.samples(at(1600), at(1900)).empty());
    // A range whose end lies before its start is empty, not an error.
    EXPECT_TRUE(store.samples(at(2000), at(1000)).empty());
}

// Both tables are checked after each deletion: a figure left behind would belong to no reading,
// and count() looks the same with or without it.
TEST_F(HistoryStoreTest, PruneDeletesOlderRowsOfBothTables) {
    HistoryStore store(file, MacChip::appleSilicon);
    for (double t : {100.0, 200.0, 300.0}) store.insert(sample(t, 50, 90));

    store.prune(at(50));  // before every row
    EXPECT_EQ(store.count(), 3);

    // Of 100, 200 and 300 only the first is older than the date, so two rows remain and the
    // smallest time is 200.
    store.prune(at(200));  // a row exactly at the date stays
    EXPECT_EQ(store.count(), 2);
    RawDb raw(file);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM macos_health"), 2);
    EXPECT_EQ(raw.integer("SELECT MIN(ts) FROM macos_health"), 200);

    store.clear();
    EXPECT_EQ(store.count(), 0);
    // The raw connection was opened before clear() and still sees its effect, because each query
    // outside a transaction reads the latest committed state.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM macos_health"), 0);
}

TEST_F(HistoryStoreTest, DownsampledQueryAndDailyHealthReadThroughTheStore) {
    HistoryStore store(file, MacChip::appleSilicon);
    // Berlin: 30 March 2024 (a 24-hour day) and 31 March (23 hours, clocks go forward).
    const double march30 = 1'711'753'200;  // 00:00 CET
    // 01:00 on the 30th, with a capacity of 4500 of 5000 and a macOS figure of 91.
    store.insert(sample(march30 + 3600, 40, 91));
    // 22:00 on the same day, without a macOS figure. The capacity set below makes this 4450 of
    // 5000, or 89 %.
    BatterySample evening = sample(march30 + 22 * 3600, 42);
    evening.maxCapacity = 4450;
    store.insert(evening);
    BatterySample lateNight = sample(march30 + 24.5 * 3600, 44, 90);  // 00:30 CET on the 31st
    lateNight.cycleCount = 121;
    store.insert(lateNight);

    // Two days back from noon UTC-fixed hours after midnight, that is 36 hours after march30,
    // reaches to 12 hours before it, so all three readings are in the window. They are grouped by
    // Berlin's calendar days.
    const auto health = store.dailyHealth(2, at(march30 + 36 * 3600), Calendar("Europe/Berlin"));
    ASSERT_EQ(health.size(), 2u);
    // 89.0 is the evening reading's capacity, not the mean of the day's two, which would be 89.5.
    // The evening has no macOS figure, so the 91 comes from the morning.
    EXPECT_EQ(health[0], (DailyHealth{at(march30), 89.0, 120, 91}));
    EXPECT_EQ(health[1], (DailyHealth{at(march30 + 24 * 3600), 90.0, 121, 90}));
    // A window of one day no longer reaches the first reading.
    EXPECT_EQ(store.dailyHealth(1, at(march30 + 23 * 3600), Calendar("Europe/Berlin")).size(), 1u);

    // 72 hours in two buckets makes each 36 hours wide. The readings at 1, 22 and 24.5 hours all
    // land in the first, and an empty bucket yields no point.
    const auto points = store.samples(at(march30), at(march30 + 72 * 3600), 2);
    ASSERT_EQ(points.size(),
              1u);  // every reading falls into one of two buckets; the other is empty
    // The mean of 40, 42 and 44. The cycle count is not averaged: 120, 120 and 121 give the 121 of
    // the last reading.
    EXPECT_EQ(points[0].percent, 42);
    EXPECT_EQ(points[0].cycleCount, 121);
}

TEST_F(HistoryStoreTest, OpenFailuresReadAsSentences) {
    // A folder where the file should be.
    std::filesystem::create_directories(dir / "taken");
    // The message has no statement to name yet, so it starts with "open failed" instead.
    try {
        HistoryStore store(dir / "taken", MacChip::intel);
        FAIL() << "expected the open to fail";
    } catch (const HistoryStoreError& e) {
        EXPECT_STREQ(e.what(), "open failed: unable to open database file");
    }
    // A file that is not a database fails at the first statement, named by its text.
    std::ofstream(dir / "notes.txt") << std::string(4096, 'x');
    try {
        HistoryStore store(dir / "notes.txt", MacChip::intel);
        FAIL() << "expected the first statement to fail";
    } catch (const HistoryStoreError& e) {
        EXPECT_STREQ(e.what(), "PRAGMA journal_mode=WAL: file is not a database");
    }
    // A folder that cannot be created is the file system's error, not the database's.
    std::ofstream(dir / "plain") << "x";
    // "plain" is an ordinary file, so no folder can be made beneath it.
    EXPECT_THROW(HistoryStore(dir / "plain/sub/history.sqlite", MacChip::intel),
                 platform::UserFolderError);
}

TEST_F(HistoryStoreTest, FailedStatementsNameTheirOperationAndLeaveNoErrorState) {
    HistoryStore store(file, MacChip::appleSilicon);
    store.insert(sample(100));
    {
        RawDb other(file);
        other.exec("BEGIN IMMEDIATE");  // another writer holds the database
        // Runs an operation and returns its error text, or "no error", so that a call which
        // wrongly succeeds shows up as a readable mismatch.
        const auto message = [&](auto&& operation) {
            try {
                operation();
            } catch (const HistoryStoreError& e) {
                return std::string(e.what());
            }
            return std::string("no error");
        };
        EXPECT_EQ(message([&] { store.insert(sample(200)); }), "insert: database is locked");
        EXPECT_EQ(message([&] { store.prune(at(1000)); }), "prune: database is locked");
        // clear() is named by the text of its two statements, where insert and prune have short
        // names.
        EXPECT_EQ(message([&] { store.clear(); }),
                  "DELETE FROM samples; DELETE FROM macos_health: database is locked");
        // Readers are not blocked by a writer in WAL mode.
        EXPECT_EQ(store.count(), 1);
        other.exec("ROLLBACK");
    }
    // The lock is gone, so the same insert must work now; a transaction left open by one of the
    // failed calls would show up here.
    store.insert(sample(200));
    EXPECT_EQ(store.count(), 2);
}

// A reading and its macOS figure are one write: when the second statement fails, the first is
// undone too, whether that statement adds the figure or removes an older one.
TEST_F(HistoryStoreTest, AnInsertWhoseSecondStatementFailsLeavesNothingChanged) {
    // health decides which second statement the insert runs: a value adds a figure, nullopt
    // removes the older one. trigger is the part of CREATE TRIGGER that makes exactly that
    // statement fail.
    struct Case {
        const char* name;
        const char* trigger;
        std::optional<std::int64_t> health;
    };
    const Case cases[] = {
        {"figure added", "BEFORE INSERT ON macos_health", 97},
        {"older figure removed", "BEFORE DELETE ON macos_health", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, since a trigger is stored in the database and would also
        // hit the next case.
        TempDir fresh;
        const auto path = fresh / "history.sqlite";
        HistoryStore store(path, MacChip::appleSilicon);
        // Stored before the trigger exists, so it goes through. Its figure of 90 also gives the
        // second case a row to delete.
        store.insert(sample(1000, 40, 90));
        // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the surrounding
        // transaction open. The reading already written by the first statement disappears only if
        // the store rolls back.
        RawDb(path).exec(std::string("CREATE TRIGGER refuse ") + c.trigger +
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END");

        auto replacement = sample(1000, 77, c.health);
        try {
            store.insert(replacement);
            FAIL() << "expected the insert to fail";
        } catch (const HistoryStoreError& e) {
            EXPECT_STREQ(e.what(), "insert macOS health: refused");
        }
        // The store goes on working afterwards (with a figure the trigger lets through).
        store.insert(sample(2000, 41, c.health ? std::nullopt : std::optional<std::int64_t>(91)));

        const auto rows = store.samples(at(0), at(5000));
        ASSERT_EQ(rows.size(), 2u);
        // 40 and not 77: the replacement reading was undone together with its figure.
        EXPECT_EQ(rows[0].percent, 40);
        EXPECT_EQ(rows[0].macOSHealthPercent, std::optional<std::int64_t>(90));
        EXPECT_EQ(RawDb(path).integer("SELECT percent FROM macos_health WHERE ts = 1000"), 90);
    }
}

// A step that fails halfway must not pass for the end of the data.
TEST_F(HistoryStoreTest, RangeQueryReportsAStepFailure) {
    // Static, because the callbacks are plain C function pointers and cannot capture anything. It
    // starts at -1, so opening the store and filling it are not limited.
    static std::atomic<int> budget{-1};  // VM steps left before interrupting; -1: never
    test::ConnectionHook hook([](sqlite3* db) {
        // Asks the callback after every single VM instruction. A non-zero return makes the running
        // statement fail as interrupted.
        sqlite3_progress_handler(
            db, 1,
            [](void*) -> int {
                int left = budget.load();
                if (left < 0) return 0;
                // The budget stays at 0 once spent, so later statements are interrupted too until
                // a test step sets it again.
                if (left == 0) return 1;
                budget.store(left - 1);
                return 0;
            },
            nullptr);
    });
    HistoryStore store(file, MacChip::appleSilicon);
    // 200 readings, 30 seconds apart, from 1000 to 6970; all lie inside the ranges queried below.
    for (int i = 0; i < 200; ++i) store.insert(sample(1000 + 30 * i));

    budget = 2000;  // enough to return some rows first
    try {
        store.samples(at(0), at(1e6));
        FAIL() << "expected the query to fail";
    } catch (const HistoryStoreError& e) {
        EXPECT_STREQ(e.what(), "samples: interrupted");
    }
    // Refilled before each query, since the previous one used it up. The reduced queries must
    // report the interruption as well instead of returning a result made from part of the rows.
    budget = 2000;
    EXPECT_THROW(store.samples(at(0), at(1e6), 10), HistoryStoreError);
    budget = 2000;
    EXPECT_THROW(store.dailyHealth(30, at(1e6), Calendar::utc()), HistoryStoreError);
    // Lifts the limit. The same connection then returns all 200 readings, so the interruptions
    // left it usable.
    budget = -1;
    EXPECT_EQ(store.samples(at(0), at(1e6)).size(), 200u);
}

}  // namespace
}  // namespace tw::core
