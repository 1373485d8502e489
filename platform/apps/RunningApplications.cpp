/*
 * Maps process ids to desktop applications by matching process records against an index built from
 * ".desktop" files. Both queries end in applicationOf(), which tries the control group first and
 * the program name second, and remembers the outcome in resolutions_. index() rebuilds the entry
 * maps when a directory's modification time changes and raises a generation number that makes
 * older outcomes stale. The index and the remembered outcomes are shared between threads, so both
 * are touched only with mutex_ held. The listing then drops processes whose parent belongs to the
 * same application.
 */
#include "platform/apps/RunningApplications.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/proc/ProcessTable.hpp"
#include "platform/security/Crypto.hpp"

namespace tw::platform::apps {

namespace fs = std::filesystem;

namespace {

// Returns a view into the caller's buffer, so it lives only as long as that text does. A carriage
// return is dropped only at the end, which takes care of files with CRLF line ends.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The escapes of a desktop file's string values.
std::string unescapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (value[i] == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            switch (next) {
                case 's':
                    out += ' ';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                default:
                    // An escape without a meaning of its own yields the character itself, so a
                    // double backslash becomes a single one. Exec values go through this first and
                    // through the quoting of execArguments() second: "\\$x" in the file becomes
                    // "\$x" here and then $x there.
                    out += next;
                    break;
            }
        } else {
            out += value[i];
        }
    }
    return out;
}

// Splits an Exec value into its arguments: blanks separate them, double quotes group them and
// a backslash inside quotes keeps the next character.
std::vector<std::string> execArguments(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    // inWord is kept apart from current being empty so that a quoted empty argument survives: a ""
    // b gives three arguments, the second one empty.
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '"') {
            // Quotes may open in the middle of a word and do not split it: a"b c"d is the single
            // argument ab cd.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) args.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is gathered.
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    // The last word has no blank behind it. A quote left open also ends here, with the rest of the
    // text as one argument.
    if (inWord) args.push_back(std::move(current));
    return args;
}

// A path that ends in a slash gives an empty name, which the callers have to turn down themselves.
std::string baseName(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Programs that run other programs: their name says nothing about which application runs.
bool isLauncherOrInterpreter(std::string_view program) {
    static constexpr std::array<std::string_view, 24> kNames = {
        "sh",       "bash", "dash",       "zsh",       "fish",       "env",
        "perl",     "ruby", "java",       "node",      "gjs",        "flatpak",
        "snap",     "wine", "mono",       "dotnet",    "sudo",       "pkexec",
        "xdg-open", "gio",  "gtk-launch", "kioclient", "kioclient5", "exo-open"};
    // A prefix test, so that names with a version such as python3 are covered; the names in the
    // table must match exactly.
    if (program.rfind("python", 0) == 0) return true;
    return std::find(kNames.begin(), kNames.end(), program) != kNames.end();
}

// Gives the bare file name under which an entry can be found from a process, or none when that
// name would not identify one application. For "env LANG=C /usr/bin/foo %U" the words env and
// LANG=C are skipped and the result is foo.
std::optional<std::string> programOf(std::string_view exec) {
    auto args = execArguments(exec);
    std::size_t i = 0;
    // "env VAR=value program ..." starts `program`.
    if (i < args.size() && baseName(args[i]) == "env") {
        ++i;
        while (i < args.size() &&
               (args[i].find('=') != std::string::npos || args[i].rfind('-', 0) == 0))
            ++i;
    }
    // Reached with an empty command, or with an env that has only assignments and options behind
    // it.
    if (i >= args.size()) return std::nullopt;
    std::string program = baseName(args[i]);
    if (program.empty() || isLauncherOrInterpreter(program)) return std::nullopt;
    return program;
}

bool isTrue(const std::string& value) {
    return value == "true";
}

// Nanoseconds since the epoch, or -1 when the path cannot be examined. The fixed -1 lets a missing
// directory compare equal from one look to the next, and differ once it appears.
long long modificationStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    // The seconds are widened before the multiplication, which would overflow a 32-bit type.
    return static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

// None means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Candidate application ids of one control-group path component, most likely first.
std::vector<std::string> unitApplicationIds(std::string_view unit) {
    std::vector<std::string> ids;
    if (unit.rfind("app-", 0) != 0) return ids;
    std::string_view rest = unit.substr(4);
    bool scope = false;
    for (std::string_view suffix :
         {std::string_view(".scope"), std::string_view(".service"), std::string_view(".slice")}) {
        // The name must be longer than the suffix, so something is left after the cut. At most one
        // suffix is taken off.
        if (rest.size() > suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix) {
            scope = suffix == ".scope";
            rest.remove_suffix(suffix.size());
            break;
        }
    }
    // What follows the @ is the instance of a service: "org.kde.konsole@12" leaves
    // "org.kde.konsole".
    if (auto at = rest.find('@'); at != std::string_view::npos) rest = rest.substr(0, at);
    // Unescaped dashes separate launcher, application id and the random part; escaped ones
    // ("\x2d") belong to the id.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        // The loop runs one step past the end to close the last piece, so there is at least one
        // piece, even for an empty rest.
        if (i == rest.size() || rest[i] == '-') {
            pieces.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    auto unescape = [](std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            std::uint8_t byte = 0;
            // An escape takes four characters, the last at i + 3. If fewer remain, or fromHex()
            // refuses the two digits, the backslash is copied literally. Decoding waits until
            // after the split, since a decoded dash would otherwise count as a separator.
            if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
                security::crypto::fromHex(s.substr(i + 2, 2), std::span(&byte, 1))) {
                out += static_cast<char>(byte);
                i += 3;
                continue;
            }
            out += s[i];
        }
        return out;
    };
    const std::size_t n = pieces.size();
    // Longest candidates first; with or without a launcher word in front.
    for (std::size_t length = n; length >= 1; --length) {
        // For "app-gnome-org.gnome.Terminal-1234.scope" the pieces are gnome, org.gnome.Terminal
        // and 1234. The candidates come out as all three joined, then gnome-org.gnome.Terminal,
        // org.gnome.Terminal-1234, gnome and org.gnome.Terminal. Trying both starts is needed
        // because nothing in the name tells whether the first piece is a launcher or part of the
        // id.
        for (std::size_t first = 0; first < 2 && first + length <= n; ++first) {
            const std::size_t end = first + length;
            // Services and slices must use the pieces up to the last one: "app-gnome-foo.service"
            // gives gnome-foo and foo, but not gnome.
            if (!scope && end != n) continue;  // only scopes carry a random tail
            std::string joined;
            for (std::size_t k = first; k < end; ++k) {
                if (k > first) joined += '-';
                joined += unescape(pieces[k]);
            }
            if (!joined.empty()) ids.push_back(std::move(joined));
        }
    }
    return ids;
}

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(const std::string& id, const std::string& text,
                                              const std::vector<std::string>& languages) {
    // The transparent comparator lets get() look up a string_view without building a string.
    std::map<std::string, std::string, std::less<>> keys;
    bool inMainGroup = false;
    std::istringstream lines(text);
    std::string raw;
    while (std::getline(lines, raw)) {
        // The view points into raw and is valid until the next getline(), so keys and values are
        // copied into the map.
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header switches collecting off, which keeps the Name and Exec of
            // action groups from being taken for the entry's own.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        // Only the first equals sign separates, so a value such as "env A=1 foo" stays whole.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(trim(line.substr(0, eq)));
        // The first occurrence of a key counts.
        keys.emplace(std::move(key), unescapeValue(trim(line.substr(eq + 1))));
    }
    auto get = [&](std::string_view key) -> std::optional<std::string> {
        auto it = keys.find(key);
        if (it == keys.end()) return std::nullopt;
        return it->second;
    };
    // A missing Type compares unequal to the text and is rejected as well.
    if (get("Type") != "Application" || isTrue(get("Hidden").value_or(""))) return std::nullopt;

    DesktopEntry entry;
    entry.id = id;
    std::optional<std::string> name;
    for (const auto& language : languages) {
        // The assignment is also the test: the first language with a translation wins, and name is
        // empty again after a loop without a match.
        if ((name = get("Name[" + language + "]"))) break;
    }
    if (!name) name = get("Name");
    if (!name || name->empty()) return std::nullopt;
    entry.name = *name;
    if (auto exec = get("Exec")) entry.program = programOf(*exec);
    // TryExec also steps in when Exec was present but named only an interpreter or launcher.
    if (!entry.program) {
        if (auto tryExec = get("TryExec")) entry.program = programOf(*tryExec);
    }
    entry.noDisplay = isTrue(get("NoDisplay").value_or(""));
    entry.terminal = isTrue(get("Terminal").value_or(""));
    if (auto icon = get("Icon"); icon && !icon->empty()) entry.icon = std::move(icon);
    return entry;
}

// The first variable that is set and not empty decides alone; the others are not merged in.
// "de_CH.UTF-8@euro" gives de_CH@euro, de_CH, de@euro and de.
std::vector<std::string> environmentLanguages() {
    std::string locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // These locales ask for untranslated text, and with no languages parseDesktopEntry() uses the
    // plain Name.
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0)
        return {};
    std::string modifier;
    // The modifier stands behind the encoding, so it has to be saved before the cut at the dot
    // would remove it.
    if (auto at = locale.find('@'); at != std::string::npos) {
        modifier = locale.substr(at);
        locale.erase(at);
    }
    if (auto dot = locale.find('.'); dot != std::string::npos) locale.erase(dot);
    std::string lang = locale.substr(0, locale.find('_'));
    std::vector<std::string> out;
    auto push = [&](const std::string& s) {
        // Without a country the locale and the language are the same text, so "de" is pushed once,
        // not twice.
        if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    };
    if (!modifier.empty()) push(locale + modifier);
    push(locale);
    if (!modifier.empty()) push(lang + modifier);
    push(lang);
    return out;
}

std::vector<std::string> applicationDirectories() {
    std::vector<std::string> bases;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome) {
        bases.emplace_back(dataHome);
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        bases.emplace_back(std::string(home) + "/.local/share");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // Empty parts are skipped: "/a::/b" gives /a and /b. With the last part colon is the length,
    // so start moves past it and the loop ends.
    while (start <= dirs.size()) {
        auto colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        if (colon > start) bases.push_back(dirs.substr(start, colon - start));
        start = colon + 1;
    }
    std::vector<std::string> out;
    for (auto& base : bases) out.push_back(base + "/applications");
    return out;
}

DesktopRunningApplications::DesktopRunningApplications(std::string procRoot,
                                                       std::vector<std::string> directories,
                                                       std::vector<std::string> languages)
    : DesktopRunningApplications(std::make_shared<proc::ProcessTable>(std::move(procRoot)),
                                 std::move(directories), std::move(languages)) {}

DesktopRunningApplications::DesktopRunningApplications(
    std::shared_ptr<proc::ProcessTable> processes, std::vector<std::string> directories,
    std::vector<std::string> languages)
    : processes_(std::move(processes)),
      directories_(std::move(directories)),
      languages_(std::move(languages)) {}

// The reference points into index_ and holds until the next rebuild, so callers use it only while
// they keep the mutex.
const DesktopRunningApplications::Index& DesktopRunningApplications::index() const {
    std::vector<long long> stamps;
    // The times are taken before the files are read. A directory that changes during the scan then
    // shows a different time at the next call and is indexed again.
    for (const auto& dir : directories_) stamps.push_back(modificationStamp(dir));
    if (index_ && index_->stamps == stamps) return *index_;

    Index fresh;
    fresh.stamps = std::move(stamps);
    fresh.generation = index_ ? index_->generation + 1 : 1;
    std::map<std::string, bool> seen;  // ids already decided by a directory of higher precedence
    for (const auto& dir : directories_) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        std::vector<std::pair<std::string, std::string>> files;  // id, path
        // The error-code forms keep file system trouble from throwing. A failed step ends the walk
        // of this directory, while an error on a single file only skips that file, as increment()
        // sets ec anew before the loop tests it.
        for (auto it = fs::recursive_directory_iterator(
                 dir, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const auto& path = it->path();
            if (path.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            std::string rel = fs::relative(path, dir, ec).string();
            if (ec) continue;
            rel.resize(rel.size() - std::string_view(".desktop").size());
            // Subdirectories become part of the id: "kde/foo.desktop" turns into kde-foo.
            std::replace(rel.begin(), rel.end(), '/', '-');
            files.emplace_back(std::move(rel), path.string());
        }
        // Directory order is arbitrary; sorting makes the winner predictable when two files share
        // an id or a program. For kde-foo.desktop and kde/foo.desktop, both with the id kde-foo,
        // the first wins because a dash sorts before a slash.
        std::sort(files.begin(), files.end());
        for (auto& [id, path] : files) {
            if (seen.count(id)) continue;
            // Marked before reading, so a file that cannot be read or parsed still shadows its
            // namesakes in later directories.
            seen[id] = true;
            auto text = readFile(path);
            if (!text) continue;
            auto entry = parseDesktopEntry(id, *text, languages_);
            if (!entry) continue;  // hidden entries still hide lower ones of the same id
            // emplace() keeps the first id for a program: the one from the earlier directory, then
            // the smaller id. This has to come before the entry is moved into byId.
            if (entry->program) fresh.idByProgram.emplace(*entry->program, id);
            fresh.byId.emplace(id, std::move(*entry));
        }
    }
    index_ = std::move(fresh);
    return *index_;
}

namespace {

using EntriesById = std::map<std::string, DesktopEntry>;

std::optional<DesktopEntry> entryFromControlGroup(const EntriesById& byId,
                                                  const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The path follows the second colon: in "0::/user.slice/app-foo.scope" that colon is at
        // position 2. Without any colon, npos + 1 wraps to 0, the search finds nothing again and
        // the line is skipped.
        auto colon = line.find(':', line.find(':') + 1);
        if (colon == std::string::npos) continue;
        std::string_view path = std::string_view(line).substr(colon + 1);
        // Innermost component first: a terminal's tab scope sits inside the terminal's slice.
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '/') {
                if (i > start) parts.push_back(path.substr(start, i - start));
                start = i + 1;
            }
        }
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            // The candidates of an inner component are used up before the next outer one is tried,
            // and the first known id wins.
            for (const auto& id : unitApplicationIds(*it)) {
                auto found = byId.find(id);
                if (found != byId.end()) return found->second;
            }
        }
    }
    return std::nullopt;
}

std::optional<DesktopEntry> entryFromExecutable(const EntriesById& byId,
                                                const std::map<std::string, std::string>& byProgram,
                                                const proc::ProcessRecord& process) {
    std::vector<std::string> names;
    // The executable's name goes first because a process can set its command line to whatever it
    // likes.
    if (process.executable) names.push_back(baseName(*process.executable));
    if (const auto& cmdline = process.commandLine) {
        std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
        // Some programs rewrite their command line into one string of words.
        if (argv0.size() == cmdline->size() || cmdline->find('\0') + 1 == cmdline->size()) {
            argv0 = argv0.substr(0, argv0.find(' '));
        }
        names.push_back(baseName(argv0));
    }
    for (const auto& name : names) {
        if (name.empty()) continue;
        auto it = byProgram.find(name);
        // at() finds the entry because index() adds an id to both maps together. Interpreters
        // match nothing here, as programOf() never lets them into byProgram.
        if (it != byProgram.end()) return byId.at(it->second);
    }
    return std::nullopt;
}

}  // namespace

// The result refers to the element stored in `into`. Further insertions leave it valid, but it
// ends with that map or when the same pid is assigned again.
const std::optional<RunningApplication>& DesktopRunningApplications::applicationOf(
    const Index& index, const std::shared_ptr<const proc::ProcessRecord>& record,
    std::unordered_map<std::int32_t, Resolution>& into) const {
    auto known = resolutions_.find(record->pid);
    // Comparing pointers is enough: the remembered outcome holds the record alive, so its address
    // cannot be taken by the record of a later process with the same pid.
    if (known != resolutions_.end() && known->second.record == record &&
        known->second.generation == index.generation) {
        if (&into == &resolutions_) return known->second.application;
        // A listing gathers into a map of its own, so the known outcome is copied across;
        // otherwise it would be lost when that map replaces resolutions_.
        return into.insert_or_assign(record->pid, known->second).first->second.application;
    }
    std::optional<DesktopEntry> entry;
    if (record->controlGroup) entry = entryFromControlGroup(index.byId, *record->controlGroup);
    if (!entry) entry = entryFromExecutable(index.byId, index.idByProgram, *record);
    // Starts without an application and is stored even if none is found, which spares plain
    // processes the search next time.
    Resolution resolution{record, index.generation, std::nullopt};
    if (entry) {
        RunningApplication app;
        app.pid = record->pid;
        app.bundleIdentifier = entry->id;
        app.localizedName = entry->name;
        app.icon = entry->icon;
        // Terminal outranks NoDisplay when an entry sets both.
        app.activationPolicy = entry->terminal    ? ActivationPolicy::prohibited
                               : entry->noDisplay ? ActivationPolicy::accessory
                                                  : ActivationPolicy::regular;
        resolution.application = std::move(app);
    }
    return into.insert_or_assign(record->pid, std::move(resolution)).first->second.application;
}

std::optional<RunningApplication> DesktopRunningApplications::applicationWithProcessIdentifier(
    std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    // The process table is asked before the lock is taken, so other callers do not wait for that
    // look.
    auto record = processes_->process(pid);
    if (!record) return std::nullopt;
    std::lock_guard lock(mutex_);
    // The referenced outcome is copied into the return value before the lock is released.
    return applicationOf(index(), record, resolutions_);
}

std::vector<RunningApplication> DesktopRunningApplications::runningApplications() const {
    return runningApplications(processes_->list());
}

std::vector<RunningApplication> DesktopRunningApplications::runningApplications(
    const std::vector<proc::ProcessTable::Listed>& listed) const {
    struct Found {
        // Borrowed from `listed`, which owns the records for the whole call.
        const proc::ProcessRecord* process;
        RunningApplication application;
    };
    // Ordered by pid, which gives the result its order and serves the parent lookup below.
    std::map<std::int32_t, Found> found;
    {
        std::lock_guard lock(mutex_);
        const Index& idx = index();
        // Built afresh from this look, so processes that have gone are forgotten.
        std::unordered_map<std::int32_t, Resolution> seen;
        seen.reserve(listed.size());
        for (const auto& process : listed) {
            if (!process.record) continue;
            if (const auto& app = applicationOf(idx, process.record, seen))
                found.emplace(process.pid, Found{process.record.get(), *app});
        }
        // Outcomes for processes outside this look go too, including those added by single
        // queries; they are worked out again if asked for.
        resolutions_ = std::move(seen);
    }
    std::vector<RunningApplication> tops;
    for (const auto& [pid, app] : found) {
        // Only the direct parent counts. If a plain process stands between two processes of one
        // application, the parent is not in found and both are listed.
        auto parent = found.find(app.process->parent);
        // A parent started no later than its child; a later process under the parent's old id
        // is another one.
        const bool partOfParent =
            parent != found.end() && parent->second.process->startTime <= app.process->startTime &&
            parent->second.application.bundleIdentifier == app.application.bundleIdentifier;
        if (partOfParent) continue;
        tops.push_back(app.application);
    }
    return tops;
}

DesktopRunningApplications& systemDesktopApplications() {
    // Built on the first call, once even if several threads arrive together. The directories and
    // languages are read from the environment at that moment and kept.
    static DesktopRunningApplications instance(proc::systemProcessTable());
    return instance;
}

// Hands out the same instance, so users of the general interface share its index and remembered
// outcomes.
RunningApplications& systemRunningApplications() {
    return systemDesktopApplications();
}

}  // namespace tw::platform::apps
