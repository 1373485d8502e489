/*
 * Checks how property-list XML becomes a LaunchJob, in two stages: plist::parseXml builds the
 * value tree and launchJobFromPlist reads the job from it. Two tests feed in lists that must be
 * accepted and compare the resulting fields. A table then feeds in bad lists and compares the
 * complete error sentence, which also shows the stage that refused: the parser's messages start
 * with "The property list is not valid" and end with a line number, while the job reader's name
 * the job, key or value at fault.
 */
#include <gtest/gtest.h>

#include "macsim/launchd/LaunchJob.hpp"
#include "platform/Error.hpp"
#include "platform/plist/PropertyList.hpp"

namespace tw::macsim {

namespace plist = platform::plist;
namespace {

// The list the helper installer writes.
const char* const kInstalledList = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>Label</key>
    <string>app.tidewarden.helper</string>
    <key>Program</key>
    <string>/Library/PrivilegedHelperTools/app.tidewarden.helper</string>
    <key>MachServices</key>
    <dict>
        <key>app.tidewarden.helper</key>
        <true/>
    </dict>
    <key>RunAtLoad</key>
    <true/>
    <key>KeepAlive</key>
    <true/>
    <key>StandardErrorPath</key>
    <string>/Library/Logs/TidewardenHelper.log</string>
    <key>AssociatedBundleIdentifiers</key>
    <array>
        <string>app.tidewarden.macos</string>
    </array>
</dict>
</plist>
)";

// The whole struct is compared, so a field not set here must keep its default in the result too.
TEST(LaunchJobTest, ReadsTheListTheInstallerWrites) {
    LaunchJob expected;
    expected.label = "app.tidewarden.helper";
    expected.program = "/Library/PrivilegedHelperTools/app.tidewarden.helper";
    // The list has a Program but no ProgramArguments, so the program itself becomes the only
    // argument.
    expected.arguments = {expected.program};
    expected.machServices = {"app.tidewarden.helper"};
    expected.runAtLoad = true;
    expected.keepAlive = true;
    expected.standardErrorPath = "/Library/Logs/TidewardenHelper.log";
    expected.associatedBundleIdentifiers = {"app.tidewarden.macos"};
    EXPECT_EQ(launchJobFromPlist(plist::parseXml(kInstalledList)), expected);
}

// The keys from Stamp to Empty mean nothing to a job. They are there to show that dates, data,
// reals and empty strings parse and do not get the list refused.
TEST(LaunchJobTest, ReadsArgumentsEntitiesCommentsAndOtherValueKinds) {
    auto job = launchJobFromPlist(plist::parseXml(R"(<plist version="1.0"><!-- a job -->
<dict>
  <key>Label</key><string>test.job</string>
  <key>ProgramArguments</key><array><string>/bin/tool</string><string>a &amp; &lt;b&gt; &#233;&#x41;</string></array>
  <key>MachServices</key><dict><key>test.one</key><true/><key>test.off</key><false/><key>test.two</key><dict/></dict>
  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>
  <key>ThrottleInterval</key><integer>-3</integer>
  <key>Stamp</key><date>2026-01-01T00:00:00Z</date>
  <key>Blob</key><data>AAEC</data>
  <key>Weight</key><real>1.5</real>
  <key>Empty</key><string/>
</dict></plist>)"));
    // There is no Program key here, so the first of the ProgramArguments is taken.
    EXPECT_EQ(job.program, "/bin/tool");
    // &#233; is U+00E9, which is C3 A9 in UTF-8, and &#x41; is the letter A. The literal is split
    // because A is a hex digit and would otherwise be read as part of the \xA9 escape.
    EXPECT_EQ(job.arguments, (std::vector<std::string>{"/bin/tool",
                                                       "a & <b> \xC3\xA9"
                                                       "A"}));
    // A service counts when its value is true or a dictionary, so test.off with false is dropped.
    // The order of the list is kept.
    EXPECT_EQ(job.machServices, (std::vector<std::string>{"test.one", "test.two"}));
    // KeepAlive given as a dictionary of conditions counts as true, whatever the conditions say.
    EXPECT_TRUE(job.keepAlive);
    EXPECT_FALSE(job.runAtLoad);
}

std::string nestedArrays(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<array>";
    for (std::size_t i = 0; i < depth; ++i) text += "</array>";
    return text;
}

// Each level needs a key before its value, and the innermost value is true, so the text is well
// formed and only its depth can be refused. A depth of 2 puts one dict under the key k of another.
std::string nestedDicts(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<dict><key>k</key>";
    text += "<true/>";
    for (std::size_t i = 0; i < depth; ++i) text += "</dict>";
    return text;
}

// The sentence is the complete expected message, line number included, so rewording an error in
// the parser or the job reader means changing it here too.
struct BadList {
    std::string name;
    std::string text;
    std::string sentence;
};
// Printing only the name matters here: the deepest case holds 50000 pairs of 7 and 8 characters,
// about 750,000 in all.
void PrintTo(const BadList& c, std::ostream* os) {
    *os << c.name;
}

class BadListTest : public ::testing::TestWithParam<BadList> {};

TEST_P(BadListTest, IsRefusedWithASentence) {
    try {
        // Both stages run inside the try, since either may be the one to refuse. An exception not
        // derived from Error would escape and fail the test.
        launchJobFromPlist(plist::parseXml(GetParam().text));
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().sentence);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BadListTest,
    ::testing::Values(
        BadList{"not_xml", "Label = x",
                "The property list is not valid: expected an element (line 1)"},
        BadList{"no_plist", "<dict></dict>",
                "The property list is not valid: expected <plist> (line 1)"},
        BadList{"unclosed",
                "<plist version=\"1.0\">\n<dict>\n<key>Label</key>\n<string>x</string>\n",
                "The property list is not valid: expected an element (line 5)"},
        BadList{"key_without_value", "<plist><dict><key>Label</key></dict></plist>",
                "The property list is not valid: the key \"Label\" has no value (line 1)"},
        BadList{"unknown_element", "<plist><dict><key>Label</key><label>x</label></dict></plist>",
                "The property list is not valid: <label> is not a property-list element (line 1)"},
        BadList{"bad_integer", "<plist><integer>12a</integer></plist>",
                "The property list is not valid: \"12a\" is not an integer (line 1)"},
        BadList{"unknown_entity", "<plist><string>&nbsp;</string></plist>",
                "The property list is not valid: the entity &nbsp; is not known (line 1)"},
        BadList{"two_values", "<plist><dict/><dict/></plist>",
                "The property list is not valid: expected </plist> after the one top-level value "
                "(line 1)"},
        BadList{"not_a_dict", "<plist><array/></plist>",
                "The property list does not hold a dictionary"},
        // The parser recurses per level: a hostile list must not exhaust its stack.
        BadList{"nested_50000_deep", "<plist>" + nestedArrays(50000) + "</plist>",
                "The property list is not valid: arrays and dicts nest more than 64 levels deep "
                "(line 1)"},
        BadList{"nested_65_deep", "<plist>" + nestedArrays(65) + "</plist>",
                "The property list is not valid: arrays and dicts nest more than 64 levels deep "
                "(line 1)"},
        BadList{"dicts_nested_65_deep", "<plist>" + nestedDicts(65) + "</plist>",
                "The property list is not valid: arrays and dicts nest more than 64 levels deep "
                "(line 1)"},
        BadList{"nested_64_deep_is_read_but_not_a_dict", "<plist>" + nestedArrays(64) + "</plist>",
                "The property list does not hold a dictionary"},
        BadList{"no_label", "<plist><dict><key>Program</key><string>/x</string></dict></plist>",
                "The job has no Label"},
        BadList{"no_program", "<plist><dict><key>Label</key><string>a.b</string></dict></plist>",
                "The job a.b has no Program"},
        BadList{"relative_program",
                "<plist><dict><key>Label</key><string>a.b</string><key>Program</key><string>x</"
                "string></dict></plist>",
                "The Program of the job a.b is not an absolute path"},
        BadList{"label_with_slash",
                "<plist><dict><key>Label</key><string>../a</string><key>Program</key><string>/x</"
                "string></dict></plist>",
                "\"../a\" is not a valid job label"},
        BadList{
            "keepalive_string",
            "<plist><dict><key>Label</key><string>a.b</string><key>Program</key><string>/x</string>"
            "<key>KeepAlive</key><string>yes</string></dict></plist>",
            "The KeepAlive of the job a.b is not a Boolean"},
        BadList{
            "bad_service_name",
            "<plist><dict><key>Label</key><string>a.b</string><key>Program</key><string>/x</string>"
            "<key>MachServices</key><dict><key>a/b</key><true/></dict></dict></plist>",
            "\"a/b\" is not a valid service name (job a.b)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tw::macsim
