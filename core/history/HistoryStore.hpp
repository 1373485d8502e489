#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/BatterySample.hpp"
#include "core/sqlite/Database.hpp"
#include "core/time/Calendar.hpp"
#include "platform/Error.hpp"
#include "platform/time/Date.hpp"
#include "smc/MacChip.hpp"

namespace tw::core {

// A failure of the history database. Its only case carries the whole message: a context (the
// SQL text, or the operation's name), a colon, a blank and SQLite's message.
class HistoryStoreError : public tw::Error {
  public:
    enum class Kind { sqlite };

    static HistoryStoreError sqlite(std::string message) {
        return {Kind::sqlite, std::move(message)};
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    bool operator==(const HistoryStoreError& other) const {
        return kind_ == other.kind_ && message_ == other.message_;
    }

  private:
    HistoryStoreError(Kind kind, std::string message)
        : tw::Error(message), kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

// The battery history: one SQLite row per stored reading, plus macOS's health figure where it was
// known. Every operation may be called from any thread; each runs whole under one lock.
class HistoryStore {
  public:
    static constexpr std::string_view kFileName = "history.sqlite";
    static constexpr int kSchemaVersion = 2;

    // "history.sqlite" in the application's data folder. The store itself takes its file from
    // the caller.
    static std::filesystem::path defaultLocation();

    // A damaged file found at opening, and where it went.
    struct SetAside {
        std::filesystem::path file;  // "history.sqlite.damaged-<time>", with its -wal and -shm
        std::string reason;          // SQLite's complaint
    };

    // Opens or creates the database (and its folder). The chip decides whether an old file's
    // temperatures are repaired on migration. Throws platform::UserFolderError when the folder
    // cannot be created, HistoryStoreError for everything SQLite refuses.
    HistoryStore(const std::filesystem::path& file, smc::MacChip chip);

    // Opens as the constructor does, but a file that SQLite finds damaged (not a database, or a
    // malformed one) is first moved aside with its journal files, so that a fresh database starts
    // in its place; a file that cannot be opened for any other reason (permissions, a full disk)
    // is never moved. Throws as the constructor does.
    static std::shared_ptr<HistoryStore> openSettingDamagedAside(const std::filesystem::path& file,
                                                                 smc::MacChip chip);

    // The damaged file the opening set aside, if any.
    const std::optional<SetAside>& setAside() const { return setAside_; }
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Stores the sample (replacing one with the same time) and its macOS health row, or removes
    // that row when the sample carries no figure.
    void insert(const BatterySample& sample);
    // Every sample with from ≤ time ≤ to, ascending. A step that fails reports the error instead
    // of returning the rows read so far.
    std::vector<BatterySample> samples(Date from, Date to);
    // The same range reduced to at most maxPoints samples by averaging equal-width time buckets.
    std::vector<BatterySample> samples(Date from, Date to, int maxPoints);
    // One entry per calendar day of the last `days` × 86,400 s before `now`, ascending.
    // The reduced queries sum the rows as they are read rather than after a full list was built:
    // the result is the same, without holding a 90-day list (some 27 MB) in memory.
    std::vector<DailyHealth> dailyHealth(int days, Date now, const Calendar& calendar);
    // Deletes every row (of both tables) older than `before`.
    void prune(Date before);
    std::int64_t count();
    void clear();

    // The pure parts of the queries above (HistoryReduction.hpp), for lists already in hand.
    // `samples` should lie within from…to.
    static std::vector<BatterySample> downsample(std::vector<BatterySample> samples, Date from,
                                                 Date to, int maxPoints);
    // One sample of a non-empty bucket: the last sample with the times, percentages, temperature
    // and powers averaged.
    static BatterySample mergeBucket(std::span<const BatterySample> bucket);
    static std::vector<DailyHealth> summarizeDays(const std::vector<BatterySample>& samples,
                                                  const Calendar& calendar);

  private:
    // Steps through the range query under the caller's lock, handing each row to `row`.
    void readRange(Date from, Date to, const std::function<void(const BatterySample&)>& row);
    // The quick forms of the reduced queries (under the caller's lock): the rows' needed columns
    // streamed in table order and checked to be in time order, with the range query's exact
    // results. Nothing when the file's rows do not allow them (the caller then takes the range
    // query) or when the range holds no more samples than maxPoints.
    std::optional<std::vector<BatterySample>> quickDownsample(Date from, Date to, int maxPoints);
    std::optional<std::vector<DailyHealth>> quickDailyHealth(Date from, Date to,
                                                             const Calendar& calendar);
    bool walksWholeTable(double from, double to);
    void migrate();
    void inTransaction(const std::function<void()>& body);
    // The same, with BEGIN and COMMIT failing under the operation's name ("insert: ...").
    void inTransaction(std::string_view context, const std::function<void()>& body);
    void rollBack() noexcept;
    void insertRows(const BatterySample& sample);

    std::mutex lock_;
    smc::MacChip chip_;
    std::optional<SetAside> setAside_;
    sqlite::Database db_;
};

}  // namespace tw::core
