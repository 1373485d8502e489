/*
 * Gives the history tests scratch folders, a direct SQLite connection and a way to run code on
 * connections as they open. When a folder, open or query fails, the helper throws
 * std::runtime_error, so a broken setup stops the test at once. The typed queries share one
 * template that prepares, steps once, reads and finalizes. The hook sits in a process-wide slot
 * behind a mutex, and an SQLite auto-extension looks there at each open.
 */
#include "SqliteTestSupport.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <mutex>
#include <stdexcept>
#include <system_error>

namespace tw::test {

TempDir::TempDir() {
    // Memory-backed when the machine has it: every committed insert is a sync, which costs
    // milliseconds on a disk and nothing in memory.
    for (const auto& base :
         {std::filesystem::path("/dev/shm"), std::filesystem::temp_directory_path()}) {
        // mkdtemp replaces the X characters in this buffer, so it must be a writable string of our
        // own, and it holds the real folder name only after the call succeeds.
        std::string pattern = (base / "tw-history-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be created");
}

TempDir::~TempDir() {
    // The error code overload reports a failed removal instead of throwing, which would end the
    // program from inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

RawDb::RawDb(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
        // A failed open still leaves a handle to close. The message belongs to that handle, so it
        // is copied first.
        std::string message = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw std::runtime_error("raw open: " + message);
    }
}

RawDb::~RawDb() {
    sqlite3_close(db_);
}

void RawDb::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error("raw exec " + sql + ": " + text);
    }
}

namespace {
// Reads the first row only and ignores later ones. `read` must return a copy, since finalizing
// frees the column text.
template <class F>
auto single(sqlite3* db, const std::string& sql, F read) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error("raw prepare " + sql + ": " + sqlite3_errmsg(db));
    }
    if (sqlite3_step(statement) != SQLITE_ROW) {
        sqlite3_finalize(statement);
        throw std::runtime_error("raw query gave no row: " + sql);
    }
    auto value = read(statement);
    sqlite3_finalize(statement);
    return value;
}
}  // namespace

std::int64_t RawDb::integer(const std::string& sql) {
    return single(db_, sql, [](sqlite3_stmt* s) { return sqlite3_column_int64(s, 0); });
}

double RawDb::real(const std::string& sql) {
    return single(db_, sql, [](sqlite3_stmt* s) { return sqlite3_column_double(s, 0); });
}

std::string RawDb::text(const std::string& sql) {
    return single(db_, sql, [](sqlite3_stmt* s) {
        // SQL NULL comes back as a null pointer and reads as an empty string, so callers cannot
        // tell the two apart.
        const unsigned char* t = sqlite3_column_text(s, 0);
        return std::string(t ? reinterpret_cast<const char*>(t) : "");
    });
}

bool RawDb::hasTable(const std::string& name) {
    return integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" + name +
                   "'") == 1;
}

namespace {

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
std::function<void(sqlite3*)>& currentHook() {
    static std::function<void(sqlite3*)> hook;
    return hook;
}

// Copies the hook under the lock and calls it after release, so a hook that opens another
// connection does not deadlock on the mutex.
int entryPoint(sqlite3* db, char**, const sqlite3_api_routines*) {
    std::function<void(sqlite3*)> hook;
    {
        std::lock_guard lock(hookMutex());
        hook = currentHook();
    }
    if (hook) hook(db);
    return SQLITE_OK;
}

}  // namespace

ConnectionHook::ConnectionHook(std::function<void(sqlite3*)> hook) {
    {
        std::lock_guard lock(hookMutex());
        // There is one slot, so a second guard replaces the first one's hook, and the end of
        // either guard empties it.
        currentHook() = std::move(hook);
    }
    // Registering the same entry point again is a no-op, so this stays installed once.
    sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&entryPoint));
}

ConnectionHook::~ConnectionHook() {
    std::lock_guard lock(hookMutex());
    currentHook() = nullptr;
}

}  // namespace tw::test
