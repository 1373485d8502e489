/*
 * Wraps an SQLite connection and its compiled statements in objects that release them on
 * destruction and turn failed calls into SQLiteError. A Database compiles SQL into a Statement,
 * which is then bound, stepped and read, or run as a whole through feed(). During feed(), a record
 * on the stack names the sink while a single sqlite3_step runs; the callback rowSinkStep passes
 * rows to that sink and leaves the outcome in the record for feed() to judge.
 */
#include "core/sqlite/Database.hpp"

#include <sqlite3.h>

namespace tw::core::sqlite {

namespace {

// Returns a copy, since SQLite's own text may be overwritten by the next call on the connection. A
// null connection is what sqlite3_open leaves when it could not allocate one.
std::string messageOf(sqlite3* db) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return message != nullptr ? message : "out of memory";
}

}  // namespace

// A running Statement::feed: the sink, and what happened inside it.
struct Database::Feed {
    RowSink* sink = nullptr;
    bool stopped = false;
    std::exception_ptr error;
};

namespace {

void rowSinkStep(sqlite3_context* context, int, sqlite3_value** values) {
    // The user data is the address of a slot, not of a feed: the function is registered once,
    // while the slot is refilled for each feed.
    auto* feed = *static_cast<Database::Feed**>(sqlite3_user_data(context));
    if (feed == nullptr) {
        sqlite3_result_error(context, "tw_rows runs only within a row feed", -1);
        return;
    }
    // Nothing may unwind through SQLite's frames: the exception is kept and rethrown by feed().
    try {
        if (feed->sink->row(RowValues(values))) return;
        // Raising an error is how an aggregate ends the scan early; the flag lets feed() tell this
        // planned stop from a real failure.
        feed->stopped = true;
        sqlite3_result_error(context, "row sink stopped", -1);
    } catch (...) {
        feed->error = std::current_exception();
        sqlite3_result_error(context, "row sink failed", -1);
    }
}

void rowSinkFinal(sqlite3_context* context) {
    // An aggregate without GROUP BY yields one row even for an empty table, so feed() then sees
    // SQLITE_ROW and returns true without the sink having been called.
    sqlite3_result_null(context);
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
        throw SQLiteError(std::move(text), rc);
    }
    db_ = db;
    const int defined = sqlite3_create_function_v2(db_, Database::kRowSinkFunction, -1,
                                                   SQLITE_UTF8 | SQLITE_DIRECTONLY, feed_.get(),
                                                   nullptr, rowSinkStep, rowSinkFinal, nullptr);
    if (defined != SQLITE_OK) {
        std::string text = std::string("open failed: ") + sqlite3_errstr(defined);
        // A constructor that throws gets no destructor call, so the connection is closed by hand.
        sqlite3_close(db_);
        db_ = nullptr;
        throw SQLiteError(std::move(text), defined);
    }
}

Database::~Database() {
    // Statements have to be destroyed first: sqlite3_close refuses a connection that still has
    // unfinalized ones.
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

std::string Database::errorMessage() const {
    return messageOf(db_);
}

void Database::fail(std::string_view context, int code) const {
    throw SQLiteError(std::string(context) + ": " + errorMessage(), code);
}

void Database::exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    // Copied and freed before the throw, which would otherwise leak SQLite's buffer. Statements
    // ahead of the failing one have already run.
    std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    if (rc != SQLITE_OK) throw SQLiteError(sql + ": " + (text.empty() ? errorMessage() : text), rc);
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
    throw SQLiteError(std::string(context) + ": " + messageOf(sqlite3_db_handle(stmt_)), code);
}

Statement& Statement::bind(int index, double value) {
    // Parameters can be set only before the first step or after reset(); in between, SQLite
    // reports misuse.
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

bool Statement::feed(Database& db, std::string_view context, RowSink& sink) {
    Database::Feed feed;
    feed.sink = &sink;
    Database::Feed*& running = *db.feed_;
    running = &feed;
    // One step is the whole scan, because the aggregate has its single row only after the last
    // input row.
    const int rc = sqlite3_step(stmt_);
    const bool failed = rc != SQLITE_ROW && !feed.stopped && !feed.error;
    // The text is copied before any further call on the connection can replace it.
    std::string message = failed ? messageOf(sqlite3_db_handle(stmt_)) : std::string();
    // Nothing keeps a pointer to `feed` beyond this call.
    sqlite3_reset(stmt_);
    running = nullptr;
    // The sink's own exception comes first, then its stop; only what is left is SQLite's failure.
    // All three leave with the statement already reset.
    if (feed.error) std::rethrow_exception(feed.error);
    if (feed.stopped) return false;
    if (failed) throw SQLiteError(std::string(context) + ": " + message, rc);
    return true;
}

double Statement::columnDouble(int column) const {
    // NULL reads as 0 here, so a nullable column needs columnIsNull first; asked after a
    // conversion, the type is no longer reliable.
    return sqlite3_column_double(stmt_, column);
}

std::int64_t Statement::columnInt64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

bool Statement::columnIsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

bool Statement::columnIsNumber(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    return type == SQLITE_FLOAT || type == SQLITE_INTEGER;
}

// A failed step has already been reported by step(); reset only repeats its code.
void Statement::reset() {
    sqlite3_reset(stmt_);
}

}  // namespace tw::core::sqlite

namespace tw::core::sqlite {

double RowValues::real(int index) const {
    // The values live only during the callback, so a sink must take what it needs before row()
    // returns.
    return sqlite3_value_double(values_[index]);
}

std::int64_t RowValues::integer(int index) const {
    return sqlite3_value_int64(values_[index]);
}

bool RowValues::isNumber(int index) const {
    const int type = sqlite3_value_type(values_[index]);
    return type == SQLITE_FLOAT || type == SQLITE_INTEGER;
}

}  // namespace tw::core::sqlite
