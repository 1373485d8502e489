#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Error.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace tw::core::sqlite {

// A failed SQLite call. The text is the caller's context, a colon, a blank and SQLite's own
// message for the connection ("insert: database is locked"); a failed open reads
// "open failed: <message>".
class SQLiteError : public tw::Error {
  public:
    SQLiteError(std::string text, int code) : tw::Error(std::move(text)), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

class Statement;

// The values one row hands to a RowSink, numbered from 0 in the order the query lists them.
class RowValues {
  public:
    explicit RowValues(sqlite3_value** values) : values_(values) {}
    // Read as sqlite3_column_double / _int64 would read the same value.
    double real(int index) const;
    std::int64_t integer(int index) const;
    // True for a number (after the column's affinity): a value that compares as a number.
    bool isNumber(int index) const;

  private:
    sqlite3_value** values_;
};

// Receives the rows of a query one by one while SQLite steps through them, without a round trip
// through sqlite3_step and the column functions per row: for long scans that per-row overhead
// costs more than reading the rows themselves.
class RowSink {
  public:
    virtual ~RowSink() = default;
    // Returns false to stop the scan; the query then ends early without an error.
    virtual bool row(const RowValues& values) = 0;
};

// One open connection (sqlite3_open). Closed when destroyed. Not copyable; movable.
class Database {
  public:
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one or more statements (sqlite3_exec); a failure's context is the SQL text.
    void exec(const std::string& sql);
    // Compiles one statement (up to the text's end); a failure's context is the SQL text.
    Statement prepare(const std::string& sql);

    // The SQL aggregate every connection knows for Statement::feed: `tw_rows(value, ...)` hands
    // each row's values to the sink of the feed() that runs it, and fails outside one. It can
    // only be called from the top level of a statement, never from a schema object (trigger,
    // view) that a file could bring along.
    static constexpr const char* kRowSinkFunction = "tw_rows";

    struct Feed;

    std::string errorMessage() const;
    [[noreturn]] void fail(std::string_view context, int code) const;

    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
    // The feed running on this connection, if any; on the heap so that the function defined on
    // the connection keeps finding it after the Database object moved.
    std::unique_ptr<Feed*> feed_ = std::make_unique<Feed*>(nullptr);

    friend class Statement;
};

// One compiled statement, finalized when destroyed.
class Statement {
  public:
    enum class Step { row, done };

    explicit Statement(sqlite3_stmt* statement) : stmt_(statement) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1.
    Statement& bind(int index, double value);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }

    // One step: a row or the end. Anything else (busy, I/O, corruption, a constraint) throws with
    // `context` as the message's context.
    Step step(std::string_view context);
    // One step that must finish the statement (SQLITE_DONE); a row counts as a failure too.
    void stepDone(std::string_view context);
    // Runs a query of the form "SELECT tw_rows(...) FROM ..." of `db`'s connection, feeding
    // every row to `sink` in the order SQLite visits them. Returns false when the sink stopped
    // the scan. A failure of SQLite throws with `context`; an exception thrown by the sink is
    // rethrown as it was.
    bool feed(Database& db, std::string_view context, RowSink& sink);

    // Column values of the current row, numbered from 0.
    double columnDouble(int column) const;
    std::int64_t columnInt64(int column) const;
    bool columnIsNull(int column) const;
    bool columnIsNumber(int column) const;

    // Makes the statement ready to run again (with the same bindings).
    void reset();

  private:
    [[noreturn]] void fail(std::string_view context, int code) const;

    sqlite3_stmt* stmt_;
};

}  // namespace tw::core::sqlite
