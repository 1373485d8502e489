#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tw::core::sqlite {

// A failed SQLite call. The text is the caller's context, a colon, a blank and SQLite's own
// message for the connection ("insert: database is locked"); a failed open reads
// "open failed: <message>".
class Error : public tw::Error {
public:
    Error(std::string text, int code) : tw::Error(std::move(text)), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class Statement;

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

    std::string errorMessage() const;
    [[noreturn]] void fail(std::string_view context, int code) const;

    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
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

    // Column values of the current row, numbered from 0.
    double columnDouble(int column) const;
    std::int64_t columnInt64(int column) const;
    bool columnIsNull(int column) const;

private:
    [[noreturn]] void fail(std::string_view context, int code) const;

    sqlite3_stmt* stmt_;
};

}  // namespace tw::core::sqlite
