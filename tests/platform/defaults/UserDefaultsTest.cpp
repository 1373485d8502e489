/*
 * Checks a store of typed values kept per domain, in a file-backed, an in-memory and a fallback
 * form. The file tests work in a temporary folder of their own and often open a second
 * FileUserDefaults on it, so that what is read back must have passed through the disk. Others lay
 * raw bytes, links or folders at documentPath() and watch what the next read or write does with
 * them. A log capture has to exist before the access that is expected to log. Listing the folder
 * afterwards shows whether anything was set aside or left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/defaults/UserDefaults.hpp"
#include "platform/log/Log.hpp"

namespace tw::platform::defaults {
namespace {

namespace fs = std::filesystem;

// The domain is also the base of the file names: the document is this plus .json, the lock this
// plus .json.lock.
constexpr const char* kDomain = "app.tidewarden.macos";

// Owns a fresh folder for the length of a test. Declare it before the stores that use it, so that
// it is destroyed after them.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tw-defaults-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempFolder() {
        // With an error code remove_all reports a failed cleanup instead of throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Returns the raw bytes of the file. For an empty file the copy inserts nothing and marks the
// output stream as failed, but str() still gives the empty string.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeAll(const fs::path& file, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // next line can read the file. An existing file is truncated and rewritten in place, not
    // replaced.
    std::ofstream(file, std::ios::binary) << bytes;
}

// The files of the folder other than the document and its lock.
std::vector<fs::path> otherFiles(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        // Anything else counts, including a leftover .tmp file or a document set aside as
        // .json.unreadable-, so an empty result means that neither is there.
        if (name != std::string(kDomain) + ".json" && name != std::string(kDomain) + ".json.lock") {
            out.push_back(entry.path());
        }
    }
    return out;
}

// Takes ints so that numbers such as 0xff and characters such as '{' can stand in one list without
// narrowing errors.
Value::Data bytes(std::initializer_list<int> values) {
    Value::Data out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// What the shell keeps besides the store's data: a dictionary with text and a date.
Value remindLater() {
    // The quarter second is exact in binary, so the date can be compared for equality after its
    // trip through the document.
    return Value::dictionary({{"version", Value::string("2.0")},
                              {"until", Value::date(dateFromReferenceSeconds(789'000'123.25))}});
}

TEST(UserDefaultsFile, EveryKindReadsBackAsWrittenInAnotherInstance) {
    TempFolder folder;
    // Holds the edges of each kind: empty data and an empty array, both ends of the 64-bit range,
    // a real with no short decimal form (0.1 + 0.2 is not 0.3), and a moment before the reference
    // date.
    const std::vector<std::pair<std::string, Value>> values = {
        {"json", Value::data(std::string_view(R"({"chargeLimit":80})"))},
        // Bytes that are not UTF-8, a NUL and what looks like JSON: data is kept exactly.
        {"binary", Value::data(bytes({0xff, 0x00, 0xfe, '{', 0x80, 0xc3}))},
        {"empty data", Value::data(Value::Data{})},
        {"text", Value::string("Anchored \u00b7 80 \u00b0C \u2014 \"quoted\"\n")},
        {"smallest", Value::integer(std::numeric_limits<std::int64_t>::min())},
        {"largest", Value::integer(std::numeric_limits<std::int64_t>::max())},
        {"real", Value::real(0.1 + 0.2)},
        {"flag", Value::boolean(false)},
        {"moment", Value::date(dateFromReferenceSeconds(-12.5))},
        {"list", Value::array({Value::integer(1), Value::string("two"), Value::array({})})},
        {"updateRemindLater", remindLater()},
    };
    {
        // The writer is gone before the reader is made, so nothing can be answered from the
        // writer's memory.
        FileUserDefaults writer(kDomain, folder.path());
        for (const auto& [key, value] : values) writer.set(key, value);
    }
    FileUserDefaults reader(kDomain, folder.path());
    for (const auto& [key, value] : values) {
        EXPECT_EQ(reader.object(key), value) << key;
    }
    EXPECT_EQ(reader.data("binary"), bytes({0xff, 0x00, 0xfe, '{', 0x80, 0xc3}));
    // A detour through a double would show here: 2^63 - 1 has no exact double and would round to
    // 2^63.
    EXPECT_EQ(reader.integer("largest"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(reader.dictionary("updateRemindLater"), *remindLater().get<Value::Dictionary>());
    // A typed read of another kind is none, as is a key never written.
    EXPECT_EQ(reader.string("binary"), std::nullopt);
    EXPECT_EQ(reader.data("text"), std::nullopt);
    EXPECT_EQ(reader.boolean("smallest"), std::nullopt);
    EXPECT_EQ(reader.object("absent"), std::nullopt);
    // The document is the user's own.
    struct stat st {};
    ASSERT_EQ(::stat(reader.documentPath().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UserDefaultsFile, ChangesReplaceAndRemoveOneKeyAndLeaveTheOthers) {
    TempFolder folder;
    FileUserDefaults defaults(kDomain, folder.path());
    // Removing from a domain that has no document yet creates none.
    defaults.remove("notifications");
    EXPECT_FALSE(fs::exists(defaults.documentPath()));

    defaults.set("liveWindowSeconds", Value::integer(300));
    defaults.set("dashboardShowsPowerFlow", Value::boolean(true));
    // The second value for the same key must win, so 900 and not 300 is expected below.
    defaults.set("liveWindowSeconds", Value::integer(900));
    defaults.set("notifications", Value::data(std::string_view("old")));
    defaults.remove("notifications");

    FileUserDefaults other(kDomain, folder.path());
    EXPECT_EQ(other.integer("liveWindowSeconds"), 900);
    EXPECT_EQ(other.boolean("dashboardShowsPowerFlow"), true);
    EXPECT_EQ(other.object("notifications"), std::nullopt);
    EXPECT_TRUE(otherFiles(folder.path()).empty()) << "no temporary file is left behind";
}

// Each set has to read the document, change one key and write it all back. Without a lock around
// these steps, a process could write back a copy that lacks a key another has just added.
TEST(UserDefaultsFile, TwoProcessesWritingAtOnceKeepEachOthersKeys) {
    TempFolder folder;
    constexpr int kKeysEach = 40;
    std::vector<pid_t> children;
    for (const char* prefix : {"a", "b", "c"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            // No exception may leave the child's block: unwinding would run the child's copy of
            // the TempFolder destructor and delete the folder under the other processes. Failure
            // becomes the exit status instead, and _exit skips destructors and exit handlers.
            try {
                FileUserDefaults defaults(kDomain, folder.path());
                for (int i = 0; i < kKeysEach; ++i) {
                    defaults.set(std::string(prefix) + std::to_string(i), Value::integer(i));
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first; a child
        // killed by a signal fails here too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    FileUserDefaults defaults(kDomain, folder.path());
    int missing = 0;
    for (const char* prefix : {"a", "b", "c"}) {
        for (int i = 0; i < kKeysEach; ++i) {
            // Key a7 must hold 7, and so on for 3 x 40 = 120 keys. An absent key reads as an empty
            // optional, which also differs from i and is counted.
            if (defaults.integer(std::string(prefix) + std::to_string(i)) != i) ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
}

TEST(UserDefaultsFile, AnUnreadableDocumentIsKeptAsideAndTheDomainStartsEmpty) {
    struct Case {
        std::string label;
        std::string contents;
        // Chooses whether a write or a read meets the bad document first, since either one has to
        // set it aside.
        bool firstAccessWrites;
    };
    // The last case gives its length because the text holds a NUL, at which a plain C string would
    // end after two bytes.
    const std::vector<Case> cases = {
        {"cut-off JSON, first read", "{\"liveWindowSeconds\": {\"integer\": 3", false},
        {"cut-off JSON, first write", "{\"liveWindowSeconds\": {\"integer\": 3", true},
        {"JSON that is no object of keys", "[1, 2, 3]", false},
        {"an empty file", "", true},
        {"bytes that are not text", std::string("\xff\xfe\x00{", 4), false},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        FileUserDefaults defaults(kDomain, folder.path());
        writeAll(defaults.documentPath(), c.contents);
        platform::log::Capture log;
        if (c.firstAccessWrites) {
            defaults.set("fresh", Value::boolean(true));
            EXPECT_EQ(defaults.boolean("fresh"), true) << c.label;
        } else {
            // A read alone is enough to move the document away; no write has happened yet when its
            // absence is checked.
            EXPECT_EQ(defaults.object("liveWindowSeconds"), std::nullopt) << c.label;
            EXPECT_FALSE(fs::exists(defaults.documentPath())) << c.label;
            defaults.set("fresh", Value::boolean(true));
        }
        const auto aside = otherFiles(folder.path());
        // Must be an ASSERT, since the lines below index aside[0].
        ASSERT_EQ(aside.size(), 1u) << c.label;
        EXPECT_NE(aside[0].filename().string().find(".json.unreadable-"), std::string::npos)
            << c.label;
        EXPECT_EQ(readAll(aside[0]), c.contents) << c.label << ": kept byte for byte";
        EXPECT_TRUE(log.contains("could not be read")) << c.label;
        // The fresh document holds the new key alone.
        FileUserDefaults reader(kDomain, folder.path());
        EXPECT_EQ(reader.boolean("fresh"), true) << c.label;
        EXPECT_EQ(reader.object("liveWindowSeconds"), std::nullopt) << c.label;
    }
}

// What an attacker or an accident can leave where the document belongs: each is set aside as
// an unreadable document (the name moved, never what it leads to), the domain starts empty and
// the next write makes a fresh document. None of them may crash, hang or exhaust memory.
TEST(UserDefaultsFile, ADocumentTooDeepTooLargeOrNotAPlainFileIsSetAsideWithoutHarm) {
    struct Case {
        std::string label;
        // Puts the case's obstacle at the document's path; the folder is passed for cases that
        // need a second file beside it.
        std::function<void(const fs::path& document, const fs::path& folder)> lay;
        std::string problem;  // in the log line
        fs::file_type asideType;
    };
    // Arrays inside arrays, each level a stored value of its own, as decoding walks them.
    const auto nested = [](std::size_t levels) {
        std::string text = "{\"x\": ";
        // Each level adds two JSON levels, an object and the array in it. With the outer object
        // and the innermost value, nested(32) is 1 + 64 + 1 = 66 deep, past the limit of 64, while
        // 31 levels would make exactly 64.
        for (std::size_t i = 0; i < levels; ++i) text += "{\"array\": [";
        text += "{\"integer\": 1}";
        for (std::size_t i = 0; i < levels; ++i) text += "]}";
        return text + "}";
    };
    const std::vector<Case> cases = {
        {"a value nested 200,000 deep",
         [&](const fs::path& document, const fs::path&) { writeAll(document, nested(100'000)); },
         "nests more than 64 levels deep", fs::file_type::regular},
        {"a value just past the depth limit",
         [&](const fs::path& document, const fs::path&) { writeAll(document, nested(32)); },
         "nests more than 64 levels deep", fs::file_type::regular},
        {"a well-formed document larger than the limit",
         [](const fs::path& document, const fs::path&) {
             // The string alone has as many bytes as the limit allows, so the few characters
             // around it push the document over.
             writeAll(document,
                      "{\"x\": {\"string\": \"" + std::string(kMaxDocumentBytes, 'a') + "\"}}");
         },
         "larger than 4 MB", fs::file_type::regular},
        {"a link to /dev/zero",
         [](const fs::path& document, const fs::path&) {
             // Reading through this link would never reach an end of file.
             fs::create_symlink("/dev/zero", document);
         },
         "symbolic link", fs::file_type::symlink},
        {"a link to a readable document elsewhere",
         [](const fs::path& document, const fs::path& folder) {
             // The target is a valid document with x = 1, so following the link would show up as a
             // value where none is expected.
             writeAll(folder / "elsewhere", R"({"x": {"integer": 1}})");
             fs::create_symlink(folder / "elsewhere", document);
         },
         "symbolic link", fs::file_type::symlink},
        {"a named pipe nobody writes to",
         [](const fs::path& document, const fs::path&) {
             // A plain blocking open for reading would wait here for a writer that does not come,
             // and the test would hang.
             ASSERT_EQ(::mkfifo(document.c_str(), 0600), 0);
         },
         "not a regular file", fs::file_type::fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        FileUserDefaults defaults(kDomain, folder.path());
        c.lay(defaults.documentPath(), folder.path());
        platform::log::Capture log;
        EXPECT_EQ(defaults.object("x"), std::nullopt);
        EXPECT_TRUE(log.contains(c.problem));
        // Asks about the name itself. A plain exists(path) would follow a link and answer for its
        // target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(defaults.documentPath())));
        std::vector<fs::path> aside;
        for (const auto& file : otherFiles(folder.path())) {
            // The link's target is part of the setup, not something the store set aside.
            if (file.filename() != "elsewhere") aside.push_back(file);
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(aside[0].filename().string().find(".json.unreadable-"), std::string::npos);
        // The type of the moved entry shows that the link or pipe itself was renamed, and not a
        // copy of what could be read through it.
        EXPECT_EQ(fs::symlink_status(aside[0]).type(), c.asideType);
        if (fs::exists(folder.path() / "elsewhere")) {
            EXPECT_EQ(readAll(folder.path() / "elsewhere"), R"({"x": {"integer": 1}})")
                << "what a link leads to is never touched";
        }
        defaults.set("fresh", Value::boolean(true));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(defaults.documentPath())));
        FileUserDefaults reader(kDomain, folder.path());
        EXPECT_EQ(reader.boolean("fresh"), true);
    }
}

// The bounds hold on the way in too: what could be stored can always be read back.
TEST(UserDefaultsFile, TheDeepestAndLargestStorableValuesReadBackAndOneStepFurtherIsRefused) {
    TempFolder folder;
    FileUserDefaults defaults(kDomain, folder.path());
    const auto nestedArrays = [](int levels) {
        Value value = Value::integer(1);
        for (int i = 0; i < levels; ++i) value = Value::array({value});
        return value;
    };
    // 31 arrays come to 1 + 2 x 31 + 1 = 64 JSON levels, exactly the limit; one more array makes
    // 66 and is refused.
    defaults.set("deep", nestedArrays(31));
    EXPECT_THROW(defaults.set("deep", nestedArrays(32)), DefaultsError);
    FileUserDefaults reader(kDomain, folder.path());
    EXPECT_EQ(reader.object("deep"), nestedArrays(31));

    // Base64 makes 3 bytes 4: the largest data that fits, with room for the document around it.
    const std::size_t fits = (kMaxDocumentBytes - 1024) / 4 * 3;
    // Encoded, this takes at most kMaxDocumentBytes - 1024 characters. What remains has to hold
    // the braces, the keys and the nested value stored above, which is still in the document.
    defaults.set("big", Value::data(Value::Data(fits, 0x41)));
    EXPECT_THROW(defaults.set("big", Value::data(Value::Data(kMaxDocumentBytes, 0x41))),
                 DefaultsError);
    // Still the earlier size: the refused write has not replaced the stored value.
    EXPECT_EQ(reader.data("big")->size(), fits);
    EXPECT_EQ(reader.object("deep"), nestedArrays(31));
    EXPECT_TRUE(otherFiles(folder.path()).empty());
}

// The parsed document is kept between reads, but any change to the file is seen at once: a
// rewrite in place of the same size within the same second, and a replacement by another writer.
TEST(UserDefaultsFile, AKeptDocumentGivesWayToEveryChangeOfTheFile) {
    TempFolder folder;
    FileUserDefaults defaults(kDomain, folder.path());
    writeAll(defaults.documentPath(), R"({"x": {"integer": 1}})");
    EXPECT_EQ(defaults.integer("x"), 1);
    // Nothing changed in between, so this read may be served from the kept document and must give
    // the same answer.
    EXPECT_EQ(defaults.integer("x"), 1);
    // Both texts have the same length, so the size of the file can't give the change away.
    writeAll(defaults.documentPath(), R"({"x": {"integer": 2}})");
    EXPECT_EQ(defaults.integer("x"), 2);
    FileUserDefaults other(kDomain, folder.path());
    other.set("x", Value::integer(3));
    EXPECT_EQ(defaults.integer("x"), 3);
    // A vanished file counts as a change too: the kept value 3 must not outlive it.
    fs::remove(defaults.documentPath());
    EXPECT_EQ(defaults.object("x"), std::nullopt);
}

TEST(UserDefaultsFile, AnEntryOfAnUnknownFormReadsAsAbsentAndSurvivesOtherChanges) {
    TempFolder folder;
    FileUserDefaults defaults(kDomain, folder.path());
    // One entry has a kind the store does not know, one has a known kind with contents that can't
    // be decoded, and the third is sound. The first two must not make the whole document count as
    // unreadable.
    writeAll(
        defaults.documentPath(),
        R"({"future": {"uuid": "6F9619FF"}, "badData": {"data": "not base64!"}, "kept": {"integer": 5}})");
    EXPECT_EQ(defaults.object("future"), std::nullopt);
    EXPECT_EQ(defaults.object("badData"), std::nullopt);
    EXPECT_EQ(defaults.integer("kept"), 5);
    defaults.set("kept", Value::integer(6));
    // Parsed directly, because the store reports both odd entries as absent and could not show
    // that they survived the rewrite.
    const auto document = nlohmann::json::parse(readAll(defaults.documentPath()));
    EXPECT_EQ(document.at("future"), nlohmann::json::parse(R"({"uuid": "6F9619FF"})"));
    EXPECT_EQ(document.at("badData"), nlohmann::json::parse(R"({"data": "not base64!"})"));
    EXPECT_TRUE(otherFiles(folder.path()).empty()) << "a readable document is never moved aside";
}

TEST(UserDefaultsFile, ADocumentThatCannotBeReadAtAllStopsWritesAndIsLeftAlone) {
    TempFolder folder;
    FileUserDefaults defaults(kDomain, folder.path());
    // A folder where the document belongs opens but cannot be read, whoever runs the test.
    fs::create_directory(defaults.documentPath());
    // A read has no way to report the trouble and gives none; the write below throws, because
    // saving would mean replacing contents nobody has seen.
    EXPECT_EQ(defaults.object("x"), std::nullopt);
    try {
        defaults.set("x", Value::integer(1));
        FAIL() << "the write went through";
    } catch (const DefaultsError& e) {
        EXPECT_NE(std::string(e.what()).find("could not be read"), std::string::npos) << e.what();
    }
    // Unlike a document whose contents make no sense, one that can't be read is not moved aside.
    EXPECT_TRUE(fs::is_directory(defaults.documentPath()));
}

TEST(UserDefaultsFile, ALeftOverTemporaryFileOfACrashedWriterDoesNotMatter) {
    TempFolder folder;
    FileUserDefaults defaults(kDomain, folder.path());
    defaults.set("kept", Value::string("before"));
    // Half a document under the name of the temporary file, as a writer stopped midway would leave
    // it. The next set must neither read it as data nor stumble over it, and the empty folder
    // listing at the end shows that it is gone.
    writeAll(defaults.documentPath().string() + ".tmp", "{\"half\": {\"integer");
    defaults.set("added", Value::boolean(true));
    FileUserDefaults reader(kDomain, folder.path());
    EXPECT_EQ(reader.string("kept"), "before");
    EXPECT_EQ(reader.boolean("added"), true);
    EXPECT_TRUE(otherFiles(folder.path()).empty());
}

TEST(UserDefaultsFile, TheDocumentLivesInTheConfigurationFolderUnderThePlainDomainName) {
    TempFolder folder;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    // Built while the variable points at the test's folder. The variable is put back before the
    // path is checked, so the path must have been settled in the constructor.
    FileUserDefaults defaults(kDomain);
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(defaults.documentPath(), folder.path() / "app.tidewarden.macos.json");
    // None of these can name a single file in the folder: the first is empty, the dots name
    // folders, and the slash would lead into another one.
    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_THROW(FileUserDefaults(bad, folder.path()), DefaultsError) << bad;
    }
}

// Both implementations refuse what cannot be stored before changing anything.
TEST(UserDefaults, ValuesThatCannotBeStoredAreRefusedAndChangeNothing) {
    TempFolder folder;
    std::vector<std::pair<std::string, std::unique_ptr<UserDefaults>>> implementations;
    implementations.emplace_back("file",
                                 std::make_unique<FileUserDefaults>(kDomain, folder.path()));
    implementations.emplace_back("memory", std::make_unique<InMemoryUserDefaults>());
    // 0xc3 opens a two-byte UTF-8 sequence whose second byte is missing, so the text is cut off in
    // mid-character.
    const std::string broken("caf\xc3", 4);
    const std::vector<std::pair<std::string, Value>> refused = {
        {"text that is not UTF-8", Value::string(broken)},
        {"a real that is not finite", Value::real(std::nan(""))},
        {"an infinite real deep inside",
         Value::array({Value::dictionary({{"x", Value::real(INFINITY)}})})},
        {"a dictionary key that is not UTF-8", Value::dictionary({{broken, Value::integer(1)}})},
    };
    for (auto& [name, defaults] : implementations) {
        // A known value is in place first, so that a refused write which had already changed or
        // removed the key would be noticed.
        defaults->set("key", Value::integer(7));
        for (const auto& [label, value] : refused) {
            EXPECT_THROW(defaults->set("key", value), DefaultsError) << name << ": " << label;
            EXPECT_EQ(defaults->integer("key"), 7) << name << ": " << label;
        }
        EXPECT_THROW(defaults->set(broken, Value::integer(1)), DefaultsError) << name;
    }
}

// With a folder where the lock belongs no change can be saved; the fallback keeps the changes
// in memory, reads them back, still reads untouched keys from the document, and reports once.
TEST(UserDefaultsMemoryFallback, KeepsChangesInMemoryOnceTheDocumentRefusesOneAndSaysSoOnce) {
    TempFolder folder;
    FileUserDefaults file(kDomain, folder.path());
    file.set("kept", Value::integer(1));
    file.set("gone", Value::integer(2));
    // The earlier writes left a lock file here, and a folder can't be created under a name that is
    // taken. Permissions would be a weaker obstacle, since they don't hold back root.
    fs::remove(folder.path() / (std::string(kDomain) + ".json.lock"));
    fs::create_directory(folder.path() / (std::string(kDomain) + ".json.lock"));
    EXPECT_THROW(file.set("x", Value::integer(1)), DefaultsError);

    // Declared before the fallback stores, whose callbacks hold a reference to it.
    std::vector<std::string> reports;
    MemoryFallbackUserDefaults defaults(file, [&](const std::string& s) { reports.push_back(s); });
    EXPECT_FALSE(defaults.inMemory());
    // This first refused change switches the store to memory and makes the one report; the two
    // sets after it go to memory silently.
    defaults.remove("gone");
    defaults.set("new", Value::string("in memory"));
    defaults.set("kept", Value::integer(3));
    EXPECT_TRUE(defaults.inMemory());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("could not be opened"), std::string::npos) << reports[0];
    // The document still holds gone = 2, so the fallback has to remember the removal itself and
    // not just fail to find the key in memory.
    EXPECT_EQ(defaults.object("gone"), std::nullopt);
    EXPECT_EQ(defaults.string("new"), "in memory");
    EXPECT_EQ(defaults.integer("kept"), 3);
    EXPECT_EQ(file.integer("kept"), 1) << "the document itself is untouched";
    EXPECT_EQ(file.integer("gone"), 2);
    // Being in memory does not loosen the rules: this error comes from the value, not from the
    // document.
    EXPECT_THROW(defaults.set("bad", Value::real(std::nan(""))), DefaultsError)
        << "a value that can never be stored is still refused";

    // While the document takes changes, they go there and nothing is reported.
    TempFolder healthy;
    FileUserDefaults writable(kDomain, healthy.path());
    MemoryFallbackUserDefaults passing(writable,
                                       [&](const std::string& s) { reports.push_back(s); });
    passing.set("x", Value::integer(9));
    EXPECT_EQ(FileUserDefaults(kDomain, healthy.path()).integer("x"), 9);
    EXPECT_FALSE(passing.inMemory());
    // Still the single report from the first half, as both stores append to the same list.
    EXPECT_EQ(reports.size(), 1u);
}

TEST(UserDefaultsInMemory, CountsChangesAndFailsWritesOnRequest) {
    InMemoryUserDefaults defaults;
    defaults.set("a", Value::integer(1));
    defaults.set("a", Value::integer(1));  // no change
    defaults.remove("absent");             // no change
    // Only the first set counts, since the other two calls left the contents as they were.
    EXPECT_EQ(defaults.writes(), 1);
    defaults.failWrites("The disk is full.");
    try {
        defaults.set("a", Value::integer(2));
        FAIL();
    } catch (const DefaultsError& e) {
        EXPECT_STREQ(e.what(), "The disk is full.");
    }
    // The failure stays on until it is lifted, and it covers removals as well as sets.
    EXPECT_THROW(defaults.remove("a"), DefaultsError);
    EXPECT_EQ(defaults.integer("a"), 1);
    defaults.failWrites(std::nullopt);
    defaults.remove("a");
    // The first set and this removal make two; the changes that threw in between are not counted.
    EXPECT_EQ(defaults.writes(), 2);
    EXPECT_TRUE(defaults.contents().empty());
}

}  // namespace
}  // namespace tw::platform::defaults
