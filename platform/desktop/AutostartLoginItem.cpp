/*
 * Makes the program start at login by keeping a desktop entry in an autostart folder, and reads
 * that entry to tell whether it is in force. registerItem checks that the texts are UTF-8, builds
 * the entry with entryText and puts it in place through a temporary file and a rename; status
 * parses whatever stands there now, and unregisterItem deletes it. The object remembers nothing
 * about being registered, so the file is the only record. Registering and removing report a
 * failure as a sentence and success as an empty string.
 */
#include "platform/desktop/AutostartLoginItem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/Error.hpp"
#include "platform/fs/UserFolders.hpp"

namespace tw::platform::desktop {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

std::string quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing past
// U+10FFFF. Desktop entries are UTF-8 text, and a session skips an entry that is not.
bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 are not accepted as first bytes, since they could only begin overlong
            // forms of ASCII.
            length = 2;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        // Refuses a sequence cut short by the end of the text, which also keeps the loop below
        // within bounds.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms show only once the point is known: E0 80 80 decodes to 0, below the 0x800
        // where three bytes become necessary.
        if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
            (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

// Characters that make an Exec argument need quotes.
bool reserved(char c) {
    return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// The Exec rules' escaping, before the string value's own.
std::string execQuoted(std::string_view argument) {
    // An empty argument is written as a pair of quotes, since without them it would vanish from
    // the command line.
    bool needsQuotes = argument.empty();
    for (char c : argument) needsQuotes = needsQuotes || reserved(c);
    std::string out;
    if (needsQuotes) out += '"';
    for (char c : argument) {
        if (c == '%') {
            // A single percent sign would begin a field code in Exec, so "50%" becomes "50%%",
            // with or without quotes.
            out += "%%";
            continue;
        }
        // These four keep a special meaning inside double quotes; for the other reserved
        // characters, such as a space, the quotes are enough.
        if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (needsQuotes) out += '"';
    return out;
}

// The escapes of a string value: a backslash, and the control characters that would end or
// bend the line.
std::string stringValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Returns 0, or the errno of the write that failed. A write may take only part of the text, so the
// loop goes on from `done`, and an interrupted one is tried again.
int writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        auto wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

// Letters, digits and underscores, not starting with a digit: what env(1) takes for a name
// rather than for the program to run.
bool variableName(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
    for (char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    return true;
}

std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

fs::path autostartDirectory() {
    return userConfigurationDirectory() / "autostart";
}

std::string desktopExecArgument(std::string_view argument) {
    // The order matters, because a reader undoes the string escapes first and the Exec quoting
    // second. For /a$b the first step gives "/a\$b" in quotes and the second doubles the
    // backslash, giving "/a\\$b".
    return stringValue(execQuoted(argument));
}

AutostartLoginItem::AutostartLoginItem(fs::path executable, fs::path folder)
    : AutostartLoginItem(std::move(executable), {}, std::move(folder)) {}

AutostartLoginItem::AutostartLoginItem(fs::path executable, AutostartEnvironment environment,
                                       fs::path folder)
    : executable_(std::move(executable)),
      environment_(std::move(environment)),
      folder_(std::move(folder)) {
    // entryText joins name and value with "=" without looking at the names again, so a name that
    // is empty or holds "=" has to be stopped here.
    for (const auto& [name, value] : environment_) {
        if (!variableName(name)) {
            throw Error("\"" + name + "\" is not the name of an environment variable.");
        }
    }
}

std::string AutostartLoginItem::entryText() const {
    std::string exec;
    if (!environment_.empty()) {
        exec = "/usr/bin/env";
        for (const auto& [name, value] : environment_) {
            exec += " " + desktopExecArgument(name + "=" + value);
        }
        exec += " ";
        // env(1) takes every argument holding "=" for one more variable, so a program whose path
        // holds one is started through the shell, which gets it as a plain argument.
        if (executable_.string().find('=') != std::string::npos) {
            // The shell takes the argument after the script as $0, so the path is never parsed as
            // shell code, and exec lets the program replace the shell.
            exec += "/bin/sh -c " + desktopExecArgument("exec \"$0\"") + " ";
        }
    }
    exec += desktopExecArgument(executable_.string());
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tidewarden\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus AutostartLoginItem::status() const {
    const fs::path entry = entryPath();
    std::error_code ec;
    // With an error code this call does not throw. Links are followed, so one that leads nowhere
    // counts as not registered, while a path that cannot be examined ends as notFound.
    const auto type = fs::status(entry, ec).type();
    if (type == fs::file_type::not_found) return LoginItemStatus::notRegistered;
    if (type != fs::file_type::regular) return LoginItemStatus::notFound;
    std::ifstream in(entry, std::ios::binary);
    if (!in) return LoginItemStatus::notFound;
    // Only the main group counts; keys of other groups (actions) may say anything.
    bool inMainGroup = false;
    bool sawMainGroup = false;
    std::optional<std::string> hidden;
    std::string line;
    while (std::getline(in, line)) {
        std::string text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        if (trim(std::string_view(text).substr(0, equals)) == "Hidden") {
            // A repeated key overwrites the earlier value, so the last one in the main group
            // decides.
            hidden = trim(std::string_view(text).substr(equals + 1));
        }
    }
    if (in.bad() || !sawMainGroup) return LoginItemStatus::notFound;
    // A hidden entry is still a file in the folder but counts as switched off. Only the exact text
    // "true" does this; a missing key or another value leaves the entry enabled.
    return hidden == "true" ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
}

std::string AutostartLoginItem::registerItem() {
    // Written anyway, such an entry would read as registered and never start anything.
    if (!validUtf8(executable_.string())) {
        return "Tidewarden can't be started at login from where it is: the path of its program is "
               "not valid UTF-8, and a login entry can only hold UTF-8 text. Move Tidewarden to a "
               "folder whose name is plain text, then try again.";
    }
    // Only the values need this check, as the constructor has already limited the names to ASCII.
    for (const auto& [name, value] : environment_) {
        if (!validUtf8(value)) {
            return "Tidewarden can't be started at login: the value of " + name +
                   " is not valid UTF-8, and a login entry can only hold UTF-8 text.";
        }
    }
    const fs::path entry = entryPath();
    try {
        createDirectories(folder_);
    } catch (const std::exception& error) {
        return error.what();
    }
    // The temporary file lies in the same folder so that the rename stays within one file system
    // and replaces an old entry in one step. mkstemp fills in the X's in place, so `temporary`
    // then holds the real name.
    std::string temporary = (folder_ / ("." + std::string(fileName) + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        const int error = errno;
        return "The login item could not be written to " + quoted(folder_) + ": " +
               errnoText(error) + ".";
    }
    auto fail = [&](int error) {
        ::unlink(temporary.c_str());
        return "The login item could not be written to " + quoted(entry) + ": " + errnoText(error) +
               ".";
    };
    // mkstemp leaves the file open to its owner alone, hence the change of mode. Each later step
    // runs only while `error` is 0, so the first failure is the one reported, but close runs in
    // every case.
    int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    if (error == 0) error = writeAll(fd, entryText());
    // The content is flushed before the rename, so that a crash does not leave the entry's name on
    // a half-written file.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return fail(error);
    if (::rename(temporary.c_str(), entry.c_str()) != 0) return fail(errno);
    // Flushing the folder makes the rename itself last through a crash. The entry is already in
    // place by now, so a failure here is not reported.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

std::string AutostartLoginItem::unregisterItem() {
    const fs::path entry = entryPath();
    // An entry that is already gone counts as removed, so calling this twice succeeds.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        return "The login item " + quoted(entry) + " could not be removed: " + errnoText(error) +
               ".";
    }
    return {};
}

}  // namespace tw::platform::desktop
