#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/EnumNames.hpp"

namespace tw::platform::log {

// Stand-in for the unified log: every line carries a subsystem and a category, like
// os_log's Logger(subsystem:category:). Lines go to standard error through spdlog, and tests can
// capture them.
enum class Level { debug, info, notice, error, fault };

// The level's name as each line carries it.
inline constexpr auto kLevelNames = enumNames<Level>({
    {Level::debug, "debug"},
    {Level::info, "info"},
    {Level::notice, "notice"},
    {Level::error, "error"},
    {Level::fault, "fault"},
});
constexpr std::string_view levelName(Level level) {
    return kLevelNames.name(level);
}

struct Record {
    std::string subsystem;
    std::string category;
    Level level;
    std::string message;
};

class Logger {
  public:
    Logger(std::string subsystem, std::string category);

    void debug(std::string_view message) const { write(Level::debug, message); }
    void info(std::string_view message) const { write(Level::info, message); }
    void notice(std::string_view message) const { write(Level::notice, message); }
    void error(std::string_view message) const { write(Level::error, message); }
    void fault(std::string_view message) const { write(Level::fault, message); }
    void write(Level level, std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

  private:
    std::string subsystem_;
    std::string category_;
};

// Captures every record written while it lives (on any thread); used by tests to assert on log
// lines. Captures nest: each active capture sees every line.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Messages only, optionally filtered by category.
    std::vector<std::string> messages(std::string_view category = {}) const;
    bool contains(std::string_view fragment) const;
    void clear();

    struct State;  // shared with the writers, which append under its lock

  private:
    std::shared_ptr<State> state_;
};

// Silences (or restores) the standard-error sink; captures still receive every record.
void setConsoleEnabled(bool enabled);

}  // namespace tw::platform::log
