#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

struct sqlite3;

namespace tw::test {

// A fresh temporary folder, removed with everything in it when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// A plain connection of our own, for building old files and looking inside new ones.
class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& file);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql);  // fails the test (throws) on error
    std::int64_t integer(const std::string& sql);
    double real(const std::string& sql);
    std::string text(const std::string& sql);
    bool hasTable(const std::string& name);

  private:
    sqlite3* db_ = nullptr;
};

// Runs `hook` on every connection that opens while the returned guard lives (any code's
// connection, the store's included): the way tests reach inside the store's own connection to
// inject failures without a seam in production code.
class ConnectionHook {
  public:
    explicit ConnectionHook(std::function<void(sqlite3*)> hook);
    ~ConnectionHook();
    ConnectionHook(const ConnectionHook&) = delete;
    ConnectionHook& operator=(const ConnectionHook&) = delete;
};

}  // namespace tw::test
