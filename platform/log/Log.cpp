/*
 * Delivers each log line to the active captures and then, unless it is switched off, to standard
 * error through spdlog. Captures sit in one shared list under its own mutex, and each has a second
 * mutex for its records. A writer locks the list first and the capture second; code holding a
 * capture's lock must not ask for the list's, or the two could deadlock.
 */
#include "platform/log/Log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tw::platform::log {

struct Capture::State {
    mutable std::mutex mutex;
    std::vector<Record> records;
};

namespace {

std::mutex& capturesMutex() {
    static std::mutex m;
    return m;
}

// The caller must hold capturesMutex() for as long as it uses the returned list.
std::vector<std::shared_ptr<Capture::State>>& captures() {
    static std::vector<std::shared_ptr<Capture::State>> c;
    return c;
}

std::atomic<bool>& consoleEnabled() {
    static std::atomic<bool> enabled{true};
    return enabled;
}

std::shared_ptr<spdlog::logger> consoleLogger() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        auto l = std::make_shared<spdlog::logger>("tidewarden", sink);
        l->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
        l->set_level(spdlog::level::trace);
        // Flushes after every line, so the last lines before a crash are not left in a buffer.
        l->flush_on(spdlog::level::trace);
        return l;
    }();
    return logger;
}

spdlog::level::level_enum toSpd(Level level) {
    switch (level) {
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        // spdlog has no notice level. Nothing is lost in the output: the pattern omits spdlog's
        // level, and write() prints the name from levelName() instead.
        case Level::notice:
            return spdlog::level::info;
        case Level::error:
            return spdlog::level::err;
        case Level::fault:
            return spdlog::level::critical;
    }
    return spdlog::level::info;
}

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::write(Level level, std::string_view message) const {
    {
        // The list stays locked while records are appended, so a capture cannot be removed halfway
        // through. The scope ends before the console output, which therefore does not hold up
        // other writers to the captures.
        std::lock_guard lock(capturesMutex());
        for (auto& state : captures()) {
            std::lock_guard inner(state->mutex);
            state->records.push_back({subsystem_, category_, level, std::string(message)});
        }
    }
    if (consoleEnabled().load()) {
        // The message is passed as an argument, not as the format, so braces in it print
        // unchanged. An error "x" from Logger("platform", "clock") reads "[platform:clock] <error>
        // x" after the time.
        consoleLogger()->log(toSpd(level), "[{}:{}] <{}> {}", subsystem_, category_,
                             levelName(level), message);
    }
}

Capture::Capture() : state_(std::make_shared<State>()) {
    std::lock_guard lock(capturesMutex());
    captures().push_back(state_);
}

Capture::~Capture() {
    std::lock_guard lock(capturesMutex());
    auto& c = captures();
    // Compares pointers, so only this capture's own state leaves the list.
    c.erase(std::remove(c.begin(), c.end(), state_), c.end());
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy made under the lock, which later writes do not change.
    return state_->records;
}

std::vector<std::string> Capture::messages(std::string_view category) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& r : state_->records) {
        if (category.empty() || r.category == category) out.push_back(r.message);
    }
    return out;
}

// An empty fragment matches any message, so the answer is then whether anything was captured at
// all.
bool Capture::contains(std::string_view fragment) const {
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->records.begin(), state_->records.end(), [&](const Record& r) {
        return r.message.find(fragment) != std::string::npos;
    });
}

void Capture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->records.clear();
}

void setConsoleEnabled(bool enabled) {
    consoleEnabled().store(enabled);
}

}  // namespace tw::platform::log
