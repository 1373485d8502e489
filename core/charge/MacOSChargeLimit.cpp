/*
 * Sets, reads and undoes macOS's own charge limit. A limit is set by writing preferences and
 * posting a notification, while reading it and switching it off go through a client object looked
 * up at run time. `set` saves the user's setting to a file before it changes anything, then polls
 * `pmset` until the change shows. `restore` switches the limit off, reapplies the saved one if it
 * was on, and deletes the file last. The file's existence is therefore what marks a change that is
 * still to be undone.
 */
#include "core/charge/MacOSChargeLimit.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/MacUsers.hpp"
#include "platform/cf/Preferences.hpp"
#include "platform/mac/MacNames.hpp"
#include "platform/notify/Notify.hpp"
#include "platform/objc/Runtime.hpp"
#include "platform/process/Process.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::core {

namespace names = platform::mac::names;
using platform::cf::PreferencesHost;
using platform::cf::PreferencesUser;

namespace {

constexpr std::string_view kUnsupported =
    "This version of macOS doesn't let Tidewarden limit charging on this Mac";
constexpr std::string_view kReadFailed = "Couldn't read macOS's charge limit: ";
constexpr std::string_view kRefused = "macOS refused to change its charge limit: ";
constexpr std::string_view kUnknownError = "unknown error";
constexpr std::string_view kNotRoot = "Only the helper can change macOS's charge limit";
constexpr std::string_view kChangeFailed = "Couldn't change macOS's charge limit";
constexpr std::string_view kClientName = "tidewarden";

// A decimal integer, optionally signed, and nothing else.
std::optional<long long> decimalInteger(std::string_view text) {
    // `from_chars` takes a leading minus but no plus, so one plus is removed here: "+80" gives 80,
    // "++80" gives nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "80%" is rejected, as is a value too large for
    // `long long`.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Checks the shape of the byte sequences: the lead byte gives the length, and each following byte
// must begin with the bits 10. A sequence cut off by the end of the text fails; empty text passes.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xe  ? 3
                        : (c >> 3) == 0x1e ? 4
                                           : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        }
        i += n;
    }
    return true;
}

// Writes a sibling file and renames it over the target, so a reader finds either the old content
// or the complete new one. Staying in the same directory keeps the rename within one file system,
// and the process id keeps two processes from sharing a temporary file.
void writeAtomically(const std::filesystem::path& file, const std::string& text) {
    auto temporary = file;
    temporary += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw MacOSLimitFileError("Couldn't write " + file.string() + ": " +
                                      std::strerror(errno));
        }
        out << text;
        // Forces buffered text out now, so that a full disk shows up before the rename replaces
        // the target.
        out.flush();
        if (!out) {
            // Saved first because removing the temporary file can overwrite `errno`.
            int err = errno;
            std::filesystem::remove(temporary);
            throw MacOSLimitFileError("Couldn't write " + file.string() + ": " +
                                      std::strerror(err));
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::filesystem::remove(temporary);
        throw MacOSLimitFileError("Couldn't write " + file.string() + ": " + ec.message());
    }
}

}  // namespace

MacOSChargeLimitServices MacOSChargeLimitServices::system() {
    MacOSChargeLimitServices s;
    s.runtime = &platform::objc::systemObjectRuntime();
    s.preferences = &platform::cf::systemPreferences();
    s.notifications = &platform::notify::systemNotifyCenter();
    s.processes = &platform::process::systemProcessRunner();
    s.runsAsRoot = [] { return platform::runningAsMacRoot(); };
    s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return s;
}

// An instance of the private client made by makeClient.
class MacOSChargeLimit::Client {
  public:
    // Keeps a reference to the runtime, which must outlive the client.
    Client(platform::objc::ObjectRuntime& runtime, platform::objc::ObjectRef object)
        : runtime_(runtime), object_(object) {}
    platform::objc::MessageResult send(std::string_view selector) {
        return runtime_.send(object_, selector);
    }

  private:
    platform::objc::ObjectRuntime& runtime_;
    platform::objc::ObjectRef object_;
};

MacOSChargeLimit::MacOSChargeLimit(std::filesystem::path originalsFile,
                                   MacOSChargeLimitServices services)
    : originalsFile_(std::move(originalsFile)),
      services_(std::move(services)),
      log_(std::string(shared::HelperConstants::machServiceName), "macos-limit") {}

// Goes from framework to class, methods, instance and finally support, and stops at the first step
// that fails. The failures share one error, so callers see just "not supported".
MacOSChargeLimit::Client MacOSChargeLimit::makeClient() {
    auto& runtime = *services_.runtime;
    auto unsupported = [] { return MacOSLimitError(std::string(kUnsupported)); };
    if (!runtime.openFramework(names::powerUIFrameworkPath)) throw unsupported();
    auto cls = runtime.lookUpClass(names::smartChargeClientClass);
    if (!cls) throw unsupported();
    // Messages are sent by selector name without compile-time checks. A method whose signature
    // differs would have its arguments or result misread, so the exact type encoding is compared
    // before any message goes out.
    for (const auto& method : names::smartChargeClientMethods) {
        auto types = runtime.instanceMethodTypeEncoding(*cls, method.selector);
        if (!types || *types != method.types) throw unsupported();
    }
    auto allocated = runtime.alloc(*cls);
    if (!allocated) throw unsupported();
    auto initialised =
        runtime.send(allocated, names::selector::initWithClientName, {std::string(kClientName)});
    // An Objective-C initialiser may return nil or an object other than the allocated one, so the
    // client is built from this result and not from `allocated`.
    if (initialised.value == 0) throw unsupported();
    Client client(runtime, platform::objc::ObjectRef{initialised.value});
    // The class can be present on a Mac that has no such limit, so the object itself is asked.
    if (client.send(names::selector::isMCLSupported).value == 0) throw unsupported();
    return client;
}

bool MacOSChargeLimit::isEnabled(Client& client) {
    auto result = client.send(names::selector::isMCLCurrentlyEnabled);
    // The error is tested before the value; otherwise a failed read could pass for a limit that is
    // off.
    if (result.errorDescription)
        throw MacOSLimitError(std::string(kReadFailed) + *result.errorDescription);
    return result.value != 0;
}

int MacOSChargeLimit::currentLimit(Client& client) {
    auto result = client.send(names::selector::getMCLLimitWithError);
    if (result.errorDescription)
        throw MacOSLimitError(std::string(kReadFailed) + *result.errorDescription);
    // Keeps the low byte of the raw result, so the limit is between 0 and 255 whatever the higher
    // bits hold.
    return int(result.value & 0xff);
}

void MacOSChargeLimit::toggle(Client& client, std::string_view selector) {
    auto result = client.send(selector);
    // The returned value decides success; the error text only explains a refusal.
    if (result.value == 0) {
        throw MacOSLimitError(std::string(kRefused) +
                              result.errorDescription.value_or(std::string(kUnknownError)));
    }
}

// macOS's client only switches the limit off from on, so an off limit is switched on first.
void MacOSChargeLimit::turnOff(Client& client) {
    if (!isEnabled(client)) toggle(client, names::selector::enableMCL);
    toggle(client, names::selector::disableMCL);
}

void MacOSChargeLimit::writePreferences(int featureState, int limit) {
    // Checked before the first write, so a refused call changes nothing. A missing `runsAsRoot`
    // function counts as not being root.
    if (!services_.runsAsRoot || !services_.runsAsRoot())
        throw MacOSLimitError(std::string(kNotRoot));
    auto& preferences = *services_.preferences;
    preferences.setValue(names::featureStateKey, platform::cf::Value(featureState),
                         names::topOffProtectionDomain, PreferencesUser::current,
                         PreferencesHost::any);
    preferences.setValue(names::limitValueKey, platform::cf::Value(limit),
                         names::topOffProtectionDomain, PreferencesUser::current,
                         PreferencesHost::any);
    if (!preferences.synchronize(names::topOffProtectionDomain, PreferencesUser::current,
                                 PreferencesHost::any)) {
        throw MacOSLimitError(std::string(kChangeFailed));
    }
    // Posted after the synchronisation so that a listener rereading the preferences finds both new
    // values. If posting fails, the values stay written.
    if (services_.notifications->post(names::smartChargingDefaultsChanged) != 0) {
        throw MacOSLimitError(std::string(kChangeFailed));
    }
}

void MacOSChargeLimit::saveOriginals(Client& client) {
    std::error_code ec;
    // An existing file is kept, because by a second `set` the current limit is already
    // Tidewarden's: with a user limit of 80, setting 60 and then 70 still leaves "1 80" in the
    // file. The symlink test also catches a link whose target is gone, for which `exists` returns
    // false.
    if (std::filesystem::exists(originalsFile_, ec) ||
        std::filesystem::is_symlink(originalsFile_, ec))
        return;
    // Both reads come before the write, so if one throws, no file appears and `set` stops before
    // changing the limit.
    bool enabled = isEnabled(client);
    int limit = currentLimit(client);
    writeAtomically(originalsFile_, std::string(enabled ? "1" : "0") + " " + std::to_string(limit));
}

void MacOSChargeLimit::set(const MacOSLimitSetting& setting) {
    Client client = makeClient();
    saveOriginals(client);
    if (auto percent = setting.limitPercent()) {
        writePreferences(1, *percent);
    } else {
        turnOff(client);
    }
    waitUntilRegistered(setting);
}

// Running out of attempts is logged and not thrown, since the change itself has been made by then
// and may just show up late.
void MacOSChargeLimit::waitUntilRegistered(const MacOSLimitSetting& setting) {
    for (int attempt = 0; attempt < kRegistrationAttempts; ++attempt) {
        auto limits = services_.processes ? readBattlimit(*services_.processes) : std::nullopt;
        if (limits) {
            // Off counts as registered once no active limit is listed; a percentage only has to be
            // among those listed, so 80 is found in {80, 100}. A failed reading counts as not
            // registered yet.
            bool registered = setting.isOff() ? limits->empty()
                                              : std::find(limits->begin(), limits->end(),
                                                          *setting.limitPercent()) != limits->end();
            if (registered) return;
        }
        if (services_.sleep) services_.sleep(kRegistrationInterval);
    }
    log_.notice("macOS hasn't registered " + setting.description() + " yet");
}

void MacOSChargeLimit::restore() {
    std::string text;
    {
        std::ifstream in(originalsFile_, std::ios::binary);
        // Without a saved file there is nothing to undo, and returning before `makeClient` keeps
        // an unsupported Mac from causing an error.
        if (!in) return;
        std::ostringstream buffer;
        buffer << in.rdbuf();
        if (in.bad()) return;
        text = buffer.str();
    }
    if (!validUtf8(text)) return;

    Client client = makeClient();
    // Comes before the saved text is parsed, so the limit is lifted even when the numbers turn out
    // to be unusable.
    turnOff(client);

    // The file is written as "digit space number"; a line end someone added after the number
    // must not cost the user their limit, so any white space separates.
    std::vector<long long> numbers;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) {
            if (auto n = decimalInteger(std::string_view(text).substr(start, i - start)))
                numbers.push_back(*n);
        }
    }
    // "1 80" brings back a limit of 80. "0 80" leaves the limit off, as does text that doesn't
    // yield exactly two numbers.
    if (numbers.size() == 2 && numbers[0] == 1) writePreferences(1, int(numbers[1]));

    std::error_code ec;
    // Deleted last: if an earlier step throws, the file remains and `restore` can be tried again.
    // `remove` returns false without an error when the file is already gone, which is accepted.
    if (!std::filesystem::remove(originalsFile_, ec) && ec) {
        throw MacOSLimitFileError("Couldn't delete " + originalsFile_.string() + ": " +
                                  ec.message());
    }
}

MacOSChargeLimit::Reading MacOSChargeLimit::read() {
    Client client = makeClient();
    Reading reading;
    reading.enabled = isEnabled(client);
    reading.limit = currentLimit(client);
    return reading;
}

std::optional<std::vector<int>> MacOSChargeLimit::readBattlimit() {
    return readBattlimit(platform::process::systemProcessRunner());
}

std::optional<std::vector<int>> MacOSChargeLimit::readBattlimit(
    platform::process::ProcessRunner& runner) {
    platform::process::Request request;
    request.executable = std::string(names::pmsetPath);
    request.arguments = {"-g", "battlimit"};
    request.timeout = kBattlimitTimeout;
    auto result = runner.run(request);
    // No value means that `pmset` gave no answer, whereas an empty list means that it ran and no
    // active limit was found.
    if (!result.started || result.timedOut) return std::nullopt;
    return parseBattlimit(result.output);
}

// Collects the limits of entries that aren't terminated. The lines "{", "Terminated = 0;",
// "chargeSocLimitSoc = 80;" give 80; with "Terminated = 1;" they give nothing. The flag has to
// precede the limit within its entry to have an effect.
std::vector<int> MacOSChargeLimit::parseBattlimit(std::string_view text) {
    constexpr std::string_view kEntry = "{";
    constexpr std::string_view kTerminated = "Terminated = ";
    constexpr std::string_view kNotTerminated = "Terminated = 0";
    constexpr std::string_view kLimit = "chargeSocLimitSoc = ";
    std::vector<int> limits;
    bool terminated = false;
    std::size_t pos = 0;
    // `<=` is fine here, as `substr` accepts a start equal to the size. A last line without a line
    // end is still read, and then `pos` lies past the size and ends the loop.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.starts_with(kEntry)) {
            // A new entry starts as active, so the flag of the one before doesn't carry over.
            terminated = false;
        } else if (line.starts_with(kTerminated)) {
            terminated = !line.starts_with(kNotTerminated);
        } else if (line.starts_with(kLimit)) {
            if (terminated) continue;
            std::string_view rest = line.substr(kLimit.size());
            std::size_t n = 0;
            while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
            // Only the leading digits count, so "80;" gives 80; a value without digits is skipped,
            // as is one too large for `int`.
            if (n == 0) continue;
            int value = 0;
            auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + n, value);
            if (ec == std::errc()) limits.push_back(value);
        }
    }
    return limits;
}

}  // namespace tw::core
