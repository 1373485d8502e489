#include "core/sqlite/Database.hpp"

#include <sqlite3.h>

namespace tw::core::sqlite {

namespace {

std::string messageOf(sqlite3* db) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return message != nullptr ? message : "out of memory";
}

}  // namespace

Database::Database(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open(file.c_str(), &db);
    if (rc != SQLITE_OK) {
        // sqlite3_open hands back a connection even when it fails (except when out of memory);
        // it carries the message and must still be closed.
        std::string text = "open failed: " + messageOf(db);
        sqlite3_close(db);
        throw Error(std::move(text), rc);
    }
    db_ = db;
}

Database::~Database() {
    if (db_ != nullptr) sqlite3_close(db_);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        if (db_ != nullptr) sqlite3_close(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

std::string Database::errorMessage() const { return messageOf(db_); }

void Database::fail(std::string_view context, int code) const {
    throw Error(std::string(context) + ": " + errorMessage(), code);
}

void Database::exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    if (rc != SQLITE_OK) throw Error(sql + ": " + (text.empty() ? errorMessage() : text), rc);
}

Statement Database::prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(sql, rc);
    }
    return Statement(statement);
}

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

void Statement::fail(std::string_view context, int code) const {
    throw Error(std::string(context) + ": " + messageOf(sqlite3_db_handle(stmt_)), code);
}

Statement& Statement::bind(int index, double value) {
    if (const int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) fail("bind", rc);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (const int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) fail("bind", rc);
    return *this;
}

Statement::Step Statement::step(std::string_view context) {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return Step::row;
    if (rc == SQLITE_DONE) return Step::done;
    fail(context, rc);
}

void Statement::stepDone(std::string_view context) {
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_DONE) fail(context, rc);
}

double Statement::columnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

std::int64_t Statement::columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::columnIsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace tw::core::sqlite
