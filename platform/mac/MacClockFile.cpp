/*
 * Turns a clock line into a line of JSON and back, works out the Mac's time and date from it, and
 * replaces the published file. The publishing side encodes a line, writes it beside the target and
 * renames it into place. A reader hands the text to parseMacClockLine and then asks the line it
 * gets for macTime or date at its own steady time. Both directions share the key names below, and
 * times travel as whole nanoseconds since their clock's epoch.
 */
#include "platform/mac/MacClockFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/Error.hpp"
#include "platform/json/BoundedJson.hpp"

namespace tw::platform::mac {

namespace {

// The encoder writes this number and the parser refuses any other, so a change to what a key means
// needs a new one.
constexpr int kFormat = 1;
constexpr std::string_view kFormatKey = "format";
constexpr std::string_view kHostBaseKey = "hostSteadyNanoseconds";
constexpr std::string_view kMacBaseKey = "macSteadyNanoseconds";
constexpr std::string_view kDateBaseKey = "macDateUnixNanoseconds";
constexpr std::string_view kSpeedKey = "speed";
constexpr std::string_view kManualKey = "manual";
constexpr std::string_view kGenerationKey = "generation";
constexpr std::string_view kDaemonKey = "daemonPid";

// The largest speed a Mac takes; beyond it a double of nanoseconds loses whole seconds a day.
constexpr double kMaxSpeed = 1e6;

std::chrono::nanoseconds sinceEpoch(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
}

// Reads one integer member. A missing key, a string and a fraction such as 1.0 fail alike.
// `problem` is written only on failure.
template <typename Number>
std::optional<Number> integer(const OrderedJson& object, std::string_view key,
                              std::string& problem) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        problem = std::string(key) + " is not an integer";
        return std::nullopt;
    }
    // nlohmann::json keeps parsed negative integers as signed and the rest as unsigned, and
    // is_number_integer accepts both. Without this second test, -1 would wrap to a huge unsigned
    // value.
    if constexpr (std::is_unsigned_v<Number>) {
        if (it->is_number_unsigned()) return it->template get<Number>();
        problem = std::string(key) + " is negative";
        return std::nullopt;
    } else {
        return it->template get<Number>();
    }
}

}  // namespace

std::chrono::steady_clock::time_point MacClockLine::macTime(
    std::chrono::steady_clock::time_point host) const {
    // A host time before the base gives macBase too, so a line never yields a time earlier than
    // its own base.
    if (manual || host <= hostBase) return macBase;
    // With a host 2 s past the base and speed 3, elapsed is 2e9, the product 6e9, and the result
    // macBase plus 6 s.
    const double elapsed = std::chrono::duration<double, std::nano>(host - hostBase).count();
    return macBase + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double, std::nano>(elapsed * speed));
}

Date MacClockLine::date(std::chrono::steady_clock::time_point host) const {
    // Going through macTime makes the date obey the same rules: under manual time the difference
    // is zero and the date stands at dateBase.
    return dateBase + std::chrono::duration_cast<Date::duration>(macTime(host) - macBase);
}

std::string encodeMacClockLine(const MacClockLine& line) {
    OrderedJson j = {
        {std::string(kFormatKey), kFormat},
        {std::string(kGenerationKey), line.generation},
        {std::string(kDaemonKey), line.daemonPid},
        {std::string(kHostBaseKey), sinceEpoch(line.hostBase).count()},
        {std::string(kMacBaseKey), sinceEpoch(line.macBase).count()},
        {std::string(kDateBaseKey),
         std::chrono::duration_cast<std::chrono::nanoseconds>(line.dateBase.time_since_epoch())
             .count()},
        {std::string(kSpeedKey), line.speed},
        {std::string(kManualKey), line.manual}};
    return j.dump() + "\n";
}

std::optional<MacClockLine> parseMacClockLine(std::string_view text, std::string& problem) {
    auto parsed = json::parseBounded(text);
    if (!parsed.ok()) {
        problem = "it " + parsed.error;
        return std::nullopt;
    }
    const OrderedJson& o = parsed.value;
    if (!o.is_object()) {
        problem = "it is not an object";
        return std::nullopt;
    }
    const OrderedJson& j = o;
    // Checked before the other keys, so that a line of another format is reported as that and not
    // as a missing key.
    auto format = integer<long long>(j, kFormatKey, problem);
    if (!format) return std::nullopt;
    if (*format != kFormat) {
        problem = "its format " + std::to_string(*format) + " is not one this program reads";
        return std::nullopt;
    }
    // All five are read before any is tested, so when several are bad `problem` names the last of
    // them.
    auto generation = integer<std::uint64_t>(j, kGenerationKey, problem);
    auto host = integer<long long>(j, kHostBaseKey, problem);
    auto mac = integer<long long>(j, kMacBaseKey, problem);
    auto date = integer<long long>(j, kDateBaseKey, problem);
    auto daemon = integer<std::int64_t>(j, kDaemonKey, problem);
    if (!generation || !host || !mac || !date || !daemon) return std::nullopt;
    // Zero and negative numbers can mean process groups in calls such as kill, and the upper bound
    // lets the number be narrowed to pid_t unchanged.
    if (*daemon <= 0 || *daemon > std::numeric_limits<pid_t>::max()) {
        problem = std::string(kDaemonKey) + " is not a process id";
        return std::nullopt;
    }
    auto speed = j.find(kSpeedKey);
    // Whole numbers such as 2 pass as well as 2.5. Zero is refused: a clock that stands still is
    // expressed by `manual`.
    if (speed == j.end() || !speed->is_number() || !std::isfinite(speed->get<double>()) ||
        !(speed->get<double>() > 0) || speed->get<double>() > kMaxSpeed) {
        problem = std::string(kSpeedKey) + " is not a positive number up to 1000000";
        return std::nullopt;
    }
    auto manual = j.find(kManualKey);
    if (manual == j.end() || !manual->is_boolean()) {
        problem = std::string(kManualKey) + " is not true or false";
        return std::nullopt;
    }
    MacClockLine line;
    line.generation = *generation;
    line.daemonPid = *daemon;
    line.hostBase = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*host));
    line.macBase = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*mac));
    line.dateBase =
        Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(*date)));
    line.speed = speed->get<double>();
    line.manual = manual->get<bool>();
    return line;
}

void publishMacClockLine(const std::filesystem::path& hostFile, const MacClockLine& line) {
    const std::string text = encodeMacClockLine(line);
    // A name of our own beside the file: mkstemp creates it exclusively, so nothing another user
    // placed there (a link to elsewhere) is written through.
    std::string temporary =
        (hostFile.parent_path() / ("." + hostFile.filename().string() + ".XXXXXX")).string();
    // mkstemp fills in the XXXXXX within `temporary`, which then holds the real name for the
    // rename and unlink below. The file sits in the target's folder because rename cannot cross
    // file systems.
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw tw::Error("Could not publish the Mac's clock in " + hostFile.parent_path().string() +
                        ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    // mkstemp creates the file readable by its owner only. The mode is widened before the rename,
    // so readers never meet a published file they cannot open.
    bool written = ::fchmod(fd, 0644) == 0;
    // A write may take fewer bytes than asked: of 200 bytes with 120 taken, the next round starts
    // at 120 and offers 80.
    while (written && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += std::size_t(n);
    }
    // Saved before close, which may change errno.
    const int reason = errno;
    ::close(fd);
    // The rename is reached only when every byte was written; otherwise the previous file stays as
    // it was.
    if (!written || ::rename(temporary.c_str(), hostFile.c_str()) != 0) {
        const int failure = written ? errno : reason;
        ::unlink(temporary.c_str());
        throw tw::Error("Could not publish the Mac's clock as " + hostFile.string() + ": " +
                        std::strerror(failure));
    }
}

}  // namespace tw::platform::mac
