/*
 * Checks the desktop entry that starts the program at login, from the quoting of one path to the
 * running of the finished command. The two readers at the top undo the Exec encoding independently
 * of the code under test, so paths can be compared after a round trip. The fixture gives each test
 * an autostart folder inside a temporary directory, where entries are registered, read back,
 * validated and removed. Further tests cover refused paths and variable names, the environment
 * handed to the program, and the choice of the autostart folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Error.hpp"
#include "platform/desktop/AutostartLoginItem.hpp"
#include "support/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::desktop {
namespace {

namespace fs = std::filesystem;

// Reads one Exec argument back the way a desktop session does: the string value's escapes
// first, then the Exec quoting, then the doubled percent signs. None when the text breaks the
// rules (an unclosed quote, a reserved character outside quotes, a lone percent sign, more than
// one argument).
std::optional<std::string> readExecArgument(const std::string& written) {
    // The layers come off in the reverse of the order in which they were put on. A quote in a path
    // is written as two backslashes and a quote; this pass leaves one backslash and the quote, and
    // the quoting pass below leaves the quote alone.
    std::string value;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] != '\\') {
            value += written[i];
            continue;
        }
        // A backslash at the very end has nothing to escape.
        if (++i == written.size()) return std::nullopt;
        switch (written[i]) {
            case 's':
                value += ' ';
                break;
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case '\\':
                value += '\\';
                break;
            default:
                // An unknown escape keeps its backslash, so the quoting pass still sees it: a
                // backslash before a dollar sign passes through here unchanged.
                value += '\\', value += written[i];
        }
    }
    std::string argument;
    std::size_t i = 0;
    // Only a quote in first place opens a quoted argument. One further on lands in the unquoted
    // branch, where it is a reserved character.
    const bool quoted = !value.empty() && value[0] == '"';
    if (quoted) {
        for (i = 1; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\') {
                if (++i == value.size()) return std::nullopt;
                // Inside quotes a backslash may stand only before a double quote, a backtick, a
                // dollar sign or another backslash.
                if (std::string_view("\"`$\\").find(value[i]) == std::string_view::npos)
                    return std::nullopt;
            }
            argument += value[i];
        }
        // With "ab" in quotes the loop stops at i = 3 and the size is 4, which passes. Without the
        // closing quote it stops at i = 3 with size 3, and 4 is not 3.
        if (i + 1 != value.size()) return std::nullopt;  // unclosed, or more after the quote
    } else {
        for (char c : value) {
            if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos)
                return std::nullopt;
        }
        argument = value;
    }
    std::string out;
    for (std::size_t k = 0; k < argument.size(); ++k) {
        if (argument[k] == '%') {
            // A single percent sign would start a field code such as %f, which the session
            // replaces, so only a doubled one stands for itself.
            if (k + 1 == argument.size() || argument[k + 1] != '%') return std::nullopt;
            ++k;
        }
        out += argument[k];
    }
    return out;
}

// Reads a whole Exec value back into its arguments the way a desktop session does: the string
// value's escapes, then arguments split at blanks outside quotes, then the doubled percent signs.
std::vector<std::string> readExecLine(const std::string& written) {
    std::string value;
    for (std::size_t i = 0; i < written.size(); ++i) {
        // This reader is more lenient than the one above: a backslash at the very end is kept as a
        // plain character instead of making the text invalid.
        if (written[i] == '\\' && i + 1 < written.size()) {
            const char c = written[++i];
            value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            // The character is already appended at this point, so the backslash of an unknown
            // escape is put back just before it.
            if (std::string_view("sntr\\").find(c) == std::string_view::npos) {
                value.insert(value.size() - 1, 1, '\\');
            }
            continue;
        }
        value += written[i];
    }
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == ' ') {
            // A blank ends an argument only if one has begun, so several blanks in a row yield no
            // empty arguments.
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            // Set at the opening quote and not at the first character, so that an empty pair of
            // quotes still counts as an argument. The inner loop stops on the closing quote and
            // the outer one steps over it, so text that follows directly joins the same argument.
            inArgument = true;
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                current += value[i];
            }
        } else if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
            inArgument = true;
            current += '%';
            ++i;
        } else {
            inArgument = true;
            current += c;
        }
    }
    if (inArgument) arguments.push_back(current);
    // Percent signs inside quotes are doubled too.
    for (auto& argument : arguments) {
        std::string out;
        for (std::size_t k = 0; k < argument.size(); ++k) {
            out += argument[k];
            if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%') ++k;
        }
        argument = out;
    }
    return arguments;
}

// The leading newline in the search makes Exec= match only at the start of a line. The offset 6
// skips that newline and the five characters of the key. An entry without the key gives an empty
// string.
std::string execValue(const std::string& entry) {
    const auto at = entry.find("\nExec=");
    if (at == std::string::npos) return {};
    const auto end = entry.find('\n', at + 1);
    return entry.substr(at + 6, end - at - 6);
}

TEST(DesktopExecArgumentTest, QuotingTable) {
    struct Case {
        std::string path;
        std::string written;
    };
    // The right column is the text exactly as it stands in the file. One backslash in a path
    // becomes two by quoting and four by the string escapes. A percent sign is doubled but does
    // not by itself call for quotes, while a blank, a semicolon or an apostrophe does.
    const std::vector<Case> table = {
        {"/usr/bin/tidewarden", "/usr/bin/tidewarden"},
        {"/opt/Tide Warden/tw", R"("/opt/Tide Warden/tw")"},
        {R"(/opt/a"b/tw)", R"("/opt/a\\"b/tw")"},
        {"/opt/$HOME/tw", R"("/opt/\\$HOME/tw")"},
        {R"(/opt/back\slash/tw)", R"("/opt/back\\\\slash/tw")"},
        {"/opt/`id`/tw", R"("/opt/\\`id\\`/tw")"},
        {"/opt/it's/tw", R"("/opt/it's/tw")"},
        {"/opt/100%/tw", "/opt/100%%/tw"},
        {"/opt/50% off/%f", R"("/opt/50%% off/%%f")"},
        {"/opt/a\nb/tw", R"("/opt/a\nb/tw")"},
        {"/opt/a;b|c&d/tw", R"("/opt/a;b|c&d/tw")"},
    };
    for (const auto& c : table) {
        // The first check pins the exact spelling, the second proves that the spelling means the
        // path. The reader accepts more than one spelling of a path, so the round trip alone would
        // not notice a change in form.
        EXPECT_EQ(desktopExecArgument(c.path), c.written) << c.path;
        EXPECT_EQ(readExecArgument(desktopExecArgument(c.path)), c.path) << c.path;
    }
}

TEST(DesktopExecArgumentTest, AnyPathReadsBackAsItself) {
    std::string every;
    // Each ASCII character except NUL, which cannot occur in a path, control characters included.
    for (int c = 1; c < 128; ++c) every += char(c);
    // The other paths put special characters side by side, end in a backslash that must not escape
    // the closing quote, use letters beyond ASCII, and hold a real backslash followed by n, which
    // must not come back as a newline.
    for (const std::string& path :
         {every, std::string("/a/\\\\\"\\$`%%%/x"), std::string("/trailing\\"),
          std::string("/ü/ß € /tw"), std::string("/a/\\n/b")}) {
        EXPECT_EQ(readExecArgument(desktopExecArgument(path)), path) << path;
    }
}

class AutostartLoginItemTest : public ::testing::Test {
  protected:
    // Puts any text in the entry's place without going through registerItem, for states that
    // registering would not produce.
    void writeEntry(const std::string& text) { testing::writeFile(item.entryPath(), text); }

    // The order of these members matters: folder is built from dir, and item from folder.
    testing::TempDir dir;
    fs::path folder = dir.path() / "config/autostart";
    AutostartLoginItem item{"/opt/Tide Warden/bin/Tidewarden", folder};
};

TEST_F(AutostartLoginItemTest, RegisterWritesTheEntryAndUnregisterRemovesIt) {
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(item.unregisterItem(), "") << "nothing to remove is no error";

    ASSERT_EQ(item.registerItem(), "") << "the folder is made with its parents";
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    EXPECT_EQ(item.entryPath(), folder / "app.tidewarden.macos.desktop");
    std::ifstream in(item.entryPath());
    std::stringstream text;
    text << in.rdbuf();
    // The file holds exactly what entryText returns, so a test may examine that text in place of
    // the file.
    EXPECT_EQ(text.str(), item.entryText());
    EXPECT_NE(text.str().find("\nExec=\"/opt/Tide Warden/bin/Tidewarden\"\n"), std::string::npos)
        << text.str();
    // Searching backwards from position 0 can match only at the very start, so this means "begins
    // with".
    EXPECT_EQ(text.str().rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.str().find("\nType=Application\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(item.entryPath().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
    // may read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file is left beside the entry";

    ASSERT_EQ(item.unregisterItem(), "");
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(fs::exists(item.entryPath()));
}

TEST_F(AutostartLoginItemTest, StatusOfEntriesFoundInTheFolder) {
    struct Case {
        const char* what;
        std::string text;
        LoginItemStatus status;
    };
    // The text ends in a newline, so whatever a row appends starts its own line and still belongs
    // to the [Desktop Entry] group unless the row opens another one.
    const std::string head = "[Desktop Entry]\nType=Application\nName=Tidewarden\nExec=tw\n";
    const std::vector<Case> table = {
        {"plain", head, LoginItemStatus::enabled},
        {"hidden", head + "Hidden=true\n", LoginItemStatus::notRegistered},
        {"hidden with blanks around =", head + "Hidden = true\n", LoginItemStatus::notRegistered},
        {"hidden false", head + "Hidden=false\n", LoginItemStatus::enabled},
        {"booleans are lower case", head + "Hidden=True\n", LoginItemStatus::enabled},
        {"hidden in another group", head + "[Desktop Action x]\nHidden=true\n",
         LoginItemStatus::enabled},
        {"a comment", head + "# Hidden=true\n", LoginItemStatus::enabled},
        {"no desktop entry group", "Hidden=false\n", LoginItemStatus::notFound},
        {"empty file", "", LoginItemStatus::notFound},
    };
    // Each round overwrites the same file, and status has to follow, so an answer remembered from
    // an earlier round would fail here.
    for (const auto& c : table) {
        writeEntry(c.text);
        EXPECT_EQ(item.status(), c.status) << c.what;
    }
    // The file left by the last round has to go first, since a folder cannot be made where a file
    // stands.
    fs::remove(item.entryPath());
    fs::create_directories(item.entryPath());
    EXPECT_EQ(item.status(), LoginItemStatus::notFound) << "a folder in the entry's place";
}

// The desktop's own checker (desktop-file-utils, installed by the setup) accepts the entry,
// whatever the executable's path holds.
TEST_F(AutostartLoginItemTest, TheDesktopsCheckerAcceptsTheEntry) {
    ASSERT_TRUE(fs::exists("/usr/bin/desktop-file-validate")) << "scripts/setup installs it";
    for (const std::string path :
         {"/usr/bin/tidewarden", "/opt/Tide Warden/tw", "/opt/a\"b/tw", "/opt/$HOME/`id`/tw",
          "/opt/back\\slash/tw", "/opt/50% off/%f", "/opt/it's;a|b&c/tw", "/opt/a\nb/tw"}) {
        AutostartLoginItem entry(path, folder);
        ASSERT_EQ(entry.registerItem(), "");
        testing::Subprocess check({"/usr/bin/desktop-file-validate", entry.entryPath().string()});
        std::string complaints;
        while (auto line = check.readLine()) complaints += *line + "\n";
        // The output is read to its end before the wait, so the failure message can quote the
        // checker's complaints.
        auto status = check.wait();
        ASSERT_TRUE(status.has_value());
        // The exit status means something only after a normal exit, so WIFEXITED has to be asked
        // first.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << path << "\n" << complaints;
    }
}

TEST_F(AutostartLoginItemTest, RegisteringReplacesAHiddenEntry) {
    writeEntry("[Desktop Entry]\nType=Application\nName=Old\nExec=old\nHidden=true\n");
    // Confirms that the entry counts as switched off beforehand; otherwise the enabled state below
    // would prove nothing about registering.
    ASSERT_EQ(item.status(), LoginItemStatus::notRegistered);
    ASSERT_EQ(item.registerItem(), "");
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

TEST_F(AutostartLoginItemTest, FailuresAreSentences) {
    // A plain file stands where a parent folder is needed, so making the folder fails even for a
    // user whom permissions would not stop.
    testing::writeFile(dir.path() / "file", "x");
    AutostartLoginItem blocked("/usr/bin/tw", dir.path() / "file/autostart");
    auto error = blocked.registerItem();
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find((dir.path() / "file").string()), std::string::npos) << error;
    EXPECT_EQ(error.back(), '.');

    // The inner folder matters, because an empty folder could be removed by a simple remove call.
    fs::create_directories(item.entryPath() / "inside");  // a folder with contents in its place
    auto removal = item.unregisterItem();
    EXPECT_NE(removal.find("could not be removed"), std::string::npos) << removal;
}

// A desktop entry is UTF-8 text; one that is not is skipped by the session, so a program whose
// path is not UTF-8 would read as registered and never start. It is refused with a sentence.
TEST_F(AutostartLoginItemTest, APathOrValueThatIsNotUtf8IsRefusedAndNothingIsWritten) {
    struct Case {
        const char* what;
        std::string executable;
        AutostartEnvironment environment;
        // Text the error has to contain, which shows whether the program's path or a variable is
        // blamed.
        std::string mentions;
    };
    // The byte e4 opens a three-byte sequence but is followed by a plain r; c3 lacks its second
    // byte; c0 af spells a slash in two bytes; ed a0 80 encodes U+D800. The literal with the slash
    // is split because the b after \xaf would otherwise be read as another hex digit.
    const std::vector<Case> refused = {
        {"a Latin-1 byte", "/opt/Tidew\xe4rden/bin/tw", {}, "path of its program"},
        {"a cut-off sequence", "/opt/tw\xc3", {}, "path of its program"},
        {"an overlong slash",
         "/opt/a\xc0\xaf"
         "b/tw",
         {},
         "path of its program"},
        {"an encoded surrogate", "/opt/\xed\xa0\x80/tw", {}, "path of its program"},
        {"a variable's value",
         "/usr/bin/tw",
         {{"TIDEWARDEN_MAC_ROOT", "/tmp/\xff"}},
         "TIDEWARDEN_MAC_ROOT"},
    };
    for (const auto& c : refused) {
        AutostartLoginItem entry(c.executable, c.environment, folder);
        const auto error = entry.registerItem();
        EXPECT_NE(error.find("not valid UTF-8"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.what << ": " << error;
        // All rounds share one folder, so a single entry written in spite of an error would show
        // up here.
        EXPECT_EQ(entry.status(), LoginItemStatus::notRegistered) << c.what;
    }
    // Only malformed bytes are refused. Letters of two bytes and the euro sign of three are valid
    // and must register normally.
    AutostartLoginItem accented("/opt/Tidewärden/Ünïcode €/tw", folder);
    EXPECT_EQ(accented.registerItem(), "");
    EXPECT_EQ(accented.status(), LoginItemStatus::enabled);
}

// An application started at login must find the same simulated Mac as the one that registered
// it: the entry carries the variables, and starting its Exec line as a session does hands them
// to the program, whatever the paths hold.
TEST_F(AutostartLoginItemTest, TheProgramStartedAtLoginGetsTheEnvironment) {
    // The value holds blanks, an apostrophe, a dollar sign, a semicolon, a percent sign and
    // backticks, so a slip in any layer of quoting changes what the program prints.
    const std::string root = "/tmp/Mac Root/it's $HOME; 50% `x`";
    // The last name puts an equals sign into the program's path. The env tool takes leading
    // operands with such a sign for assignments, so a path handed to it plainly would not be run.
    for (const std::string name : {"tidewarden", "Tide Warden", "a=b"}) {
        const fs::path program = dir.path() / name / "bin";
        fs::create_directories(program.parent_path());
        // The script prints the variable it received and the path it was started by, so one line
        // proves both.
        testing::writeFile(program,
                           "#!/bin/sh\nprintf '%s|%s\\n' \"$TIDEWARDEN_MAC_ROOT\" \"$0\"\n");
        fs::permissions(program, fs::perms::owner_all);
        AutostartLoginItem entry(program, {{"TIDEWARDEN_MAC_ROOT", root}}, folder);
        ASSERT_EQ(entry.registerItem(), "");
        const auto arguments = readExecLine(execValue(entry.entryText()));
        ASSERT_FALSE(arguments.empty()) << entry.entryText();
        // The session's own environment carries a different value, so the match below shows that
        // the Exec line sets the variable and does not merely let it through.
        testing::Subprocess started(arguments, {{"TIDEWARDEN_MAC_ROOT", "the wrong Mac"}});
        EXPECT_EQ(started.readLine(), root + "|" + program.string()) << entry.entryText();
        started.wait();

        testing::Subprocess check({"/usr/bin/desktop-file-validate", entry.entryPath().string()});
        std::string complaints;
        while (auto line = check.readLine()) complaints += *line + "\n";
        auto status = check.wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << name << "\n" << complaints;
    }
    AutostartLoginItem plain("/usr/bin/tw", folder);
    EXPECT_EQ(readExecLine(execValue(plain.entryText())), std::vector<std::string>{"/usr/bin/tw"})
        << "no variables, no env";
}

TEST(AutostartLoginItemNamesTest, OnlyVariableNamesAreTaken) {
    // Empty, a leading digit, an equals sign, a blank, something that looks like an option, and a
    // trailing newline. The constructor throws, so no item with such a name ever exists.
    for (const std::string name : {"", "1ROOT", "A=B", "A B", "-i", "ROOT\n"}) {
        EXPECT_THROW(AutostartLoginItem("/usr/bin/tw", {{name, "x"}}, "/tmp"), Error) << name;
    }
    EXPECT_NO_THROW(AutostartLoginItem("/usr/bin/tw", {{"_Mac_Root2", "x"}}, "/tmp"));
}

TEST(AutostartDirectoryTest, FollowsTheConfigurationFolder) {
    const char* saved = ::getenv("XDG_CONFIG_HOME");
    // The value is copied because the pointer from getenv may no longer be valid after setenv.
    std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", "/tmp/tw-config", 1);
    EXPECT_EQ(autostartDirectory(), fs::path("/tmp/tw-config/autostart"));
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative XDG_CONFIG_HOME is ignored and the folder under HOME is used instead, which can
    // be checked only when HOME is set.
    const char* home = ::getenv("HOME");
    if (home) {
        EXPECT_EQ(autostartDirectory(), fs::path(home) / ".config/autostart");
    }
    // An unset variable is restored as unset, not as empty. The checks above are EXPECT and not
    // ASSERT, so a failure does not return before this point.
    if (previous) {
        ::setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace tw::platform::desktop
