/*
 * Checks the class that changes macOS's own charge limit, and the pure rules that choose which
 * limit to ask for. The fixture builds a simulated Mac under a temporary directory and hands the
 * class services connected to it. Tests arrange and inspect that Mac through a separate control
 * channel, so they don't depend on the class's own report of its work. A typical test sets the
 * limit or a fault, builds a MacOSChargeLimit, calls set, read or restore, then compares the Mac's
 * state and the originals file. The parser and rule tests at the end are tables that need no Mac.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/charge/MacOSChargeLimit.hpp"
#include "macsim/InProcessMac.hpp"
#include "macsim/MacDisk.hpp"
#include "platform/cf/Preferences.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/notify/Notify.hpp"
#include "platform/objc/Runtime.hpp"
#include "platform/testing/FakeProcessRunner.hpp"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// Remembers every message sent, so a test can see the order of the client's calls.
class RecordingRuntime : public platform::objc::ObjectRuntime {
  public:
    explicit RecordingRuntime(platform::objc::ObjectRuntime& inner) : inner_(inner) {}
    bool openFramework(std::string_view path) override { return inner_.openFramework(path); }
    std::optional<platform::objc::ClassRef> lookUpClass(std::string_view name) override {
        // Counted before forwarding, so a lookup that finds no class counts too. Zero therefore
        // means the client was never even looked for.
        ++lookups;
        return inner_.lookUpClass(name);
    }
    std::optional<std::string> instanceMethodTypeEncoding(const platform::objc::ClassRef& c,
                                                          std::string_view s) override {
        return inner_.instanceMethodTypeEncoding(c, s);
    }
    platform::objc::ObjectRef alloc(const platform::objc::ClassRef& c) override {
        return inner_.alloc(c);
    }
    platform::objc::MessageResult send(platform::objc::ObjectRef r, std::string_view s,
                                       std::vector<platform::objc::Argument> a) override {
        // Recorded before forwarding, so the message is in the list even if the inner runtime
        // fails. The selector is copied because the view may not outlive the call.
        sent.emplace_back(s);
        return inner_.send(r, s, std::move(a));
    }
    std::vector<std::string> sent;
    int lookups = 0;

  private:
    platform::objc::ObjectRuntime& inner_;
};

// Gives each test a simulated Mac of its own, with real service classes talking to it. SetUp
// leaves the originals file absent, with only its directory in place.
class MacOSChargeLimitTest : public ::testing::Test {
  protected:
    void SetUp() override { useProfile("macos-limit"); }

    void useProfile(std::string_view profile) {
        // The process id and the test name keep test processes that run side by side out of each
        // other's directories.
        root = fs::temp_directory_path() /
               ("tw-macos-limit-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can be reused, so an interrupted earlier run may have left files here. An
        // old originals file would be taken for the user's saved limit.
        fs::remove_all(root);
        // This setting outlives the fixture, which is why TearDown resets it before deleting the
        // directory.
        platform::setMacRoot(root);
        mac = macsim::InProcessMac::create(profile, 0);
        macsim::installMacDisk(
            root, mac->withMachine([](macsim::Machine& m) { return m.profile(); }), std::nullopt);
        transport = mac->transport();
        runtime = std::make_unique<platform::objc::MacObjectRuntime>(transport);
        // Holds a reference to the runtime, so the runtime member is declared first and is
        // destroyed after this one.
        recording = std::make_unique<RecordingRuntime>(*runtime);
        preferences = std::make_unique<platform::cf::MacPreferences>(transport);
        notifications = std::make_unique<platform::notify::MacNotifyCenter>(transport);
        tools = mac->toolRunner();
        originals = root / "Library/Application Support/Tidewarden/macos-limit-original";
        // Only the parent directory is made. The file itself must stay absent, because its
        // existence is what tells the class that an original has already been saved.
        fs::create_directories(originals.parent_path());
    }

    void TearDown() override {
        platform::setMacRoot(std::nullopt);
        fs::remove_all(root);
    }

    // The struct gets raw pointers into the fixture, so a MacOSChargeLimit built from it must not
    // outlive the test. The pointers are read at each call, so a test that replaces a service has
    // to do so before calling this.
    MacOSChargeLimitServices services() {
        MacOSChargeLimitServices s;
        s.runtime = recording.get();
        s.preferences = preferences.get();
        s.notifications = notifications.get();
        s.processes = tools.get();
        // Reads the flag when asked, not when the services are built.
        s.runsAsRoot = [this] { return asRoot; };
        // Stores the requested delay instead of waiting, so a test of the retry loop takes no real
        // time and can count the waits.
        s.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
        return s;
    }

    OrderedJson control(OrderedJson request) {
        OrderedJson reply = mac->control(request);
        // A refused control request fails the test here, with the whole reply in the message, but
        // the test goes on.
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply;
    }
    void setMacLimit(bool enabled, int limit) {
        control({{"op", "macos-limit"}, {"enabled", enabled}, {"limit", limit}});
    }
    // Takes the request by value because it adds the operation name to it. A fault stays in force
    // in the simulated Mac until a request of kind "clear".
    void fault(OrderedJson request) {
        request["op"] = "fault";
        control(request);
    }
    // Asks the simulated Mac directly rather than going through MacOSChargeLimit::read, so it
    // shows what really took effect. The pair is whether the limit is on, then its percentage.
    std::pair<bool, int> macLimit() {
        auto s = control({{"op", "status"}})["status"]["macOSLimit"];
        return {s["enabled"].get<bool>(), s["limit"].get<int>()};
    }
    // An absent file also gives an empty string, so a test that cares about the difference checks
    // fs::exists.
    std::string originalsText() {
        std::ifstream in(originals);
        std::stringstream b;
        b << in.rdbuf();
        return b.str();
    }
    void writeOriginals(const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the next call reads it. Binary mode keeps a line end exactly as written.
        std::ofstream(originals, std::ios::binary) << text;
    }

    fs::path root;
    fs::path originals;
    std::shared_ptr<macsim::InProcessMac> mac;
    std::shared_ptr<platform::mac::Transport> transport;
    std::unique_ptr<platform::objc::MacObjectRuntime> runtime;
    std::unique_ptr<RecordingRuntime> recording;
    std::unique_ptr<platform::cf::MacPreferences> preferences;
    std::unique_ptr<platform::notify::MacNotifyCenter> notifications;
    std::shared_ptr<platform::process::ProcessRunner> tools;
    // What the class is told about its own privileges. It doesn't change what the simulated Mac
    // itself permits.
    bool asRoot = true;
    std::vector<std::chrono::milliseconds> sleeps;
};

constexpr const char* kUnsupported =
    "This version of macOS doesn't let Tidewarden limit charging on this Mac";

// Follows one limit through its whole life: the user's 80 is saved as "1 80", the limit goes to 85
// and then 70, and restore brings back 80.
TEST_F(MacOSChargeLimitTest, SetKeepsTheUsersOriginalAndRestorePutsItBack) {
    setMacLimit(true, 80);
    MacOSChargeLimit limit(originals, services());
    EXPECT_EQ(limit.read(), (MacOSChargeLimit::Reading{true, 80}));

    limit.set(MacOSLimitSetting::limit(85));
    // The file holds an on/off digit, a space and the percentage, with no line end.
    EXPECT_EQ(originalsText(), "1 80");
    EXPECT_EQ(macLimit(), std::make_pair(true, 85));
    // A second view of the same change: the list the command line tool prints must also show the
    // new limit.
    EXPECT_EQ(MacOSChargeLimit::readBattlimit(*tools), std::vector<int>{85});
    EXPECT_TRUE(sleeps.empty()) << "registered at the first look";

    limit.set(MacOSLimitSetting::limit(70));
    EXPECT_EQ(originalsText(), "1 80") << "a later set never overwrites the user's original";
    EXPECT_EQ(macLimit(), std::make_pair(true, 70));

    limit.restore();
    EXPECT_EQ(macLimit(), std::make_pair(true, 80));
    // Restore must remove the file. If it stayed, the next set would keep this old original
    // instead of saving the user's current limit.
    EXPECT_FALSE(fs::exists(originals));
    EXPECT_EQ(MacOSChargeLimit::readBattlimit(*tools), std::vector<int>{80});
}

// Shows how restore reads the file. "1 80" brings back a limit of 80, while "0 80" only switches
// the limit off and leaves the Mac's number at 90. Text that can't be parsed, such as "1 80 5" or
// "on", also ends with the limit off, and the file is removed all the same.
TEST_F(MacOSChargeLimitTest, RestoreFollowsTheOriginalsFile) {
    struct Case {
        std::string what;
        std::optional<std::string> file;  // none: no file
        std::pair<bool, int> after;
        // Whether restore is expected to look up the client class; false just for the case without
        // a file.
        bool clientMade;
    };
    // The Mac's limit starts on at 90 in every case, as the helper left it.
    std::vector<Case> cases = {
        {"was off", "0 80", {false, 90}, true},
        {"was on", "1 80", {true, 80}, true},
        {"was on, with a line end added", "1 80\n", {true, 80}, true},
        {"three numbers", "1 80 5", {false, 90}, true},
        {"no number", "on", {false, 90}, true},
        {"no file: nothing happens", std::nullopt, {true, 90}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setMacLimit(true, 90);
        fs::remove(originals);
        if (c.file) writeOriginals(*c.file);
        // All cases share one recorder, so the count has to start again at zero for each.
        recording->lookups = 0;
        MacOSChargeLimit(originals, services()).restore();
        EXPECT_EQ(macLimit(), c.after);
        EXPECT_FALSE(fs::exists(originals));
        EXPECT_EQ(recording->lookups > 0, c.clientMade);
    }
}

// With this fault a mere read throws, as the refusal table below shows. Restore not throwing
// therefore means it returned before touching the client.
TEST_F(MacOSChargeLimitTest, MissingOriginalsNeedNoClientAtAll) {
    fault({{"kind", "smart-charge"}, {"client", "missing"}});
    EXPECT_NO_THROW(MacOSChargeLimit(originals, services()).restore());
}

// A limit that is already off is switched on and then off again, whereas one that is on gets no
// extra enable. The order of the two messages matters, so the test compares the sequence and not
// just the final state.
TEST_F(MacOSChargeLimitTest, TurningOffAnOffLimitEnablesItFirst) {
    setMacLimit(false, 80);
    MacOSChargeLimit(originals, services()).set(MacOSLimitSetting::off());
    std::vector<std::string> toggles;
    for (const auto& s : recording->sent) {
        // The client is sent other messages as well; only the two switches are kept, in the order
        // sent.
        if (s == "enableMCL:" || s == "disableMCL:") toggles.push_back(s);
    }
    EXPECT_EQ(toggles, (std::vector<std::string>{"enableMCL:", "disableMCL:"}));
    EXPECT_EQ(originalsText(), "0 80");
    EXPECT_EQ(macLimit().first, false);
    // An empty list, as opposed to no value, means the tool ran and reported no limit in force.
    EXPECT_EQ(MacOSChargeLimit::readBattlimit(*tools), std::vector<int>{});

    // Forgets the messages of the first half, which did include an enable and would spoil the
    // count below.
    recording->sent.clear();
    setMacLimit(true, 80);
    MacOSChargeLimit(originals, services()).set(MacOSLimitSetting::off());
    EXPECT_EQ(std::count(recording->sent.begin(), recording->sent.end(), "enableMCL:"), 0);
}

// Pins the order inside set: the originals are written before the check for root. The call fails,
// yet "0 80" is on disk and the Mac's limit is untouched.
TEST_F(MacOSChargeLimitTest, SettingALimitWithoutRootFailsAfterSavingTheOriginals) {
    asRoot = false;
    setMacLimit(false, 80);
    MacOSChargeLimit limit(originals, services());
    try {
        limit.set(MacOSLimitSetting::limit(75));
        // Only reached if set didn't throw.
        FAIL() << "must need root";
    } catch (const MacOSLimitError& e) {
        EXPECT_STREQ(e.what(), "Only the helper can change macOS's charge limit");
    }
    EXPECT_EQ(originalsText(), "0 80");
    EXPECT_EQ(macLimit(), std::make_pair(false, 80));
    // Off needs no root: macOS's client does it.
    EXPECT_NO_THROW(limit.set(MacOSLimitSetting::off()));
}

// Runs one operation against one fault per row and compares the exact message. The same fault can
// appear with different operations: a read error gives the same sentence from read and from set,
// because set must read the current limit first to save it.
TEST_F(MacOSChargeLimitTest, EachRefusalHasItsSentence) {
    struct Case {
        std::string what;
        OrderedJson fault;
        // Chosen per row to reach the step that the fault breaks: a limit goes through preferences
        // and a notification, off goes through the client's switches.
        std::function<void(MacOSChargeLimit&)> operation;
        std::string sentence;
    };
    auto setLimit = [](MacOSChargeLimit& l) { l.set(MacOSLimitSetting::limit(85)); };
    auto setOff = [](MacOSChargeLimit& l) { l.set(MacOSLimitSetting::off()); };
    auto read = [](MacOSChargeLimit& l) { l.read(); };
    std::vector<Case> cases = {
        {"no client", {{"kind", "smart-charge"}, {"client", "missing"}}, read, kUnsupported},
        {"client without support",
         {{"kind", "smart-charge"}, {"client", "unsupported"}},
         setOff,
         kUnsupported},
        {"a method with another encoding",
         {{"kind", "smart-charge"}, {"client", "misencoded"}},
         read,
         kUnsupported},
        {"the initialiser with another encoding",
         {{"kind", "smart-charge"}, {"client", "misencoded"}, {"selector", "initWithClientName:"}},
         setLimit,
         kUnsupported},
        {"reading fails",
         {{"kind", "smart-charge"}, {"readError", true}},
         read,
         "Couldn't read macOS's charge limit: The smart charging service is not available right "
         "now."},
        {"reading fails while saving the originals",
         {{"kind", "smart-charge"}, {"readError", true}},
         setLimit,
         "Couldn't read macOS's charge limit: The smart charging service is not available right "
         "now."},
        {"switching refused with an error",
         {{"kind", "smart-charge"}, {"refusal", "error"}},
         setOff,
         "macOS refused to change its charge limit: The smart charging service declined the "
         "request."},
        {"switching refused silently",
         {{"kind", "smart-charge"}, {"refusal", "silent"}},
         setOff,
         "macOS refused to change its charge limit: unknown error"},
        {"preferences not synchronised",
         {{"kind", "preferences"}, {"syncFails", true}},
         setLimit,
         "Couldn't change macOS's charge limit"},
        {"notification not posted",
         {{"kind", "notify"}, {"status", 1000000}},
         setLimit,
         "Couldn't change macOS's charge limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults outlast a case, so the previous row's must be lifted first, or it would break
        // this one too.
        fault({{"kind", "clear"}});
        // Without this an originals file saved by an earlier row would remain, and set would have
        // no need to read the limit before changing it.
        fs::remove(originals);
        setMacLimit(true, 80);
        // Applied after the limit is set, so each row starts from the same state: on at 80.
        fault(c.fault);
        MacOSChargeLimit limit(originals, services());
        try {
            c.operation(limit);
            // Records the failure and continues with the next row; FAIL would return from the test
            // and hide the remaining rows.
            ADD_FAILURE() << "expected a refusal";
        } catch (const MacOSLimitError& e) {
            EXPECT_EQ(std::string(e.what()), c.sentence);
        }
    }
}

// The class's own root check passes here because asRoot is true. The refusal comes from the Mac's
// side of the preferences connection and must surface as the ordinary failure sentence.
TEST_F(MacOSChargeLimitTest, TheMacRefusesPreferencesFromSomeoneNotRoot) {
    // We believe we are root, but the Mac knows better.
    preferences = std::make_unique<platform::cf::MacPreferences>(mac->transport(501));
    // Uses the control channel, so the replaced preferences service has no effect on this step.
    setMacLimit(false, 80);
    try {
        MacOSChargeLimit(originals, services()).set(MacOSLimitSetting::limit(85));
        FAIL() << "the Mac must refuse";
    } catch (const MacOSLimitError& e) {
        EXPECT_STREQ(e.what(), "Couldn't change macOS's charge limit");
    }
    // A refused write must leave the limit exactly as it was.
    EXPECT_EQ(macLimit(), std::make_pair(false, 80));
}

// After setting a limit the class looks for it in the tool's list and waits between looks. If it
// never shows up, that is logged as a notice and set still returns normally.
TEST_F(MacOSChargeLimitTest, WaitsForRegistrationButDoesNotFailWithoutIt) {
    platform::log::setConsoleEnabled(false);
    // Collects log records so the notice can be checked below.
    platform::log::Capture capture;
    fault({{"kind", "battlimit"}, {"unregistered", true}});
    MacOSChargeLimit(originals, services()).set(MacOSLimitSetting::limit(85));
    // 20 waits of 100 ms make 2 seconds at most before it gives up.
    EXPECT_EQ(sleeps.size(), 20u);
    for (auto d : sleeps) EXPECT_EQ(d, std::chrono::milliseconds(100));
    auto records = capture.records();
    ASSERT_FALSE(records.empty());
    // The last record is the one compared, so earlier log lines don't matter.
    EXPECT_EQ(records.back().subsystem, "app.tidewarden.helper");
    EXPECT_EQ(records.back().category, "macos-limit");
    EXPECT_EQ(records.back().level, platform::log::Level::notice);
    EXPECT_EQ(records.back().message, "macOS hasn't registered limit(85) yet");
    EXPECT_EQ(macLimit(), std::make_pair(true, 85)) << "the limit itself was applied";
    platform::log::setConsoleEnabled(true);
}

// No value means the list couldn't be obtained, which callers can tell apart from an empty list.
// Both a runner that returns a blank result and a tool that takes 6 seconds against a 5 second
// allowance end this way.
TEST_F(MacOSChargeLimitTest, BattlimitThatCannotRunGivesNoList) {
    platform::process::FakeProcessRunner missing(
        [](const platform::process::Request&) { return platform::process::Result{}; });
    EXPECT_EQ(MacOSChargeLimit::readBattlimit(missing), std::nullopt);
    fault({{"kind", "pmset"}, {"delay", 6}});
    EXPECT_EQ(MacOSChargeLimit::readBattlimit(*tools), std::nullopt)
        << "longer than 5 s is terminated";
}

// --- pure rules ---

TEST(BattlimitParser, ReadsTheLimitsOfEntriesNotTerminated) {
    struct Case {
        std::string text;
        std::vector<int> limits;
    };
    for (const auto& c : std::vector<Case>{
             {"{\n  Terminated = 0;\n  chargeSocLimitSoc = 80;\n}\n", {80}},
             {"{\n  Terminated = 1;\n  chargeSocLimitSoc = 80;\n}\n", {}},
             {"{\n  chargeSocLimitSoc = 80;\n  Terminated = 1;\n}\n", {80}},
             {"{\nTerminated = 1;\n}\n{\n\tchargeSocLimitSoc = 75;\n}\n", {75}},
             {"{\n Terminated = 0x1;\n chargeSocLimitSoc = 70\n}", {70}},
             {"{\n Terminated = yes;\n chargeSocLimitSoc = 70;\n}", {}},
             {"chargeSocLimitSoc = ;\nchargeSocLimitSoc = abc\nchargeSocLimitSoc = 99999999999\n",
              {}},
             {"  chargeSocLimitSoc = 60;  \n\n\n chargeSocLimitSoc = 61", {60, 61}},
             {"xchargeSocLimitSoc = 60;\nchargeSocLimitSoc=60", {}},
             {"", {}},
         }) {
        EXPECT_EQ(MacOSChargeLimit::parseBattlimit(c.text), c.limits) << c.text;
    }
}

// While charging is paused the held level follows the battery up but not down: from 80, a reading
// of 78 keeps 80 and 82 raises it to 82. A failed reading keeps the previous hold. Without a
// pause, or with the adapter disabled, the hold is dropped.
TEST(MacOSLimitRules, NextHoldOnlyRisesDuringAPause) {
    struct Case {
        std::optional<int> previous;
        bool inhibit;
        bool adapterDisabled;
        std::optional<int> reading;
        std::optional<int> hold;
    };
    for (const auto& c : std::vector<Case>{
             {.previous = 80, .inhibit = true, .adapterDisabled = false, .reading = 78, .hold = 80},
             {.previous = 80, .inhibit = true, .adapterDisabled = false, .reading = 82, .hold = 82},
             {.previous = 80,
             .inhibit = true,
             .adapterDisabled = false,
             .reading = std::nullopt,
             .hold = 80},
             {.previous = std::nullopt,
             .inhibit = true,
             .adapterDisabled = false,
             .reading = std::nullopt,
             .hold = std::nullopt},
             {.previous = std::nullopt,
             .inhibit = true,
             .adapterDisabled = false,
             .reading = 64,
             .hold = 64},
             {.previous = 80,
             .inhibit = false,
             .adapterDisabled = false,
             .reading = 90,
             .hold = std::nullopt},
             {.previous = 80,
             .inhibit = true,
             .adapterDisabled = true,
             .reading = 90,
             .hold = std::nullopt},
         }) {
        bool asked = false;
        // The reading is passed as a function so that nextHold can skip it; the flag shows whether
        // it was called.
        auto hold = MacOSLimitSetting::nextHold(c.previous, c.inhibit, c.adapterDisabled, [&] {
            asked = true;
            return c.reading;
        });
        EXPECT_EQ(hold, c.hold);
        EXPECT_EQ(asked, c.inhibit && !c.adapterDisabled) << "the level is read only while pausing";
    }
}

// A disabled adapter wins over everything and gives off. Otherwise a hold above 10 replaces the
// target, even upwards: 95 beats 80. A hold of 10 is ignored and the target 80 applies, while 11
// is used. A result of 100, or no target at all, means off.
TEST(MacOSLimitRules, ResolveAndTheIntelFirmwareLimit) {
    using S = MacOSLimitSetting;
    struct Resolve {
        std::optional<int> hold;
        bool adapterDisabled;
        std::optional<int> target;
        S expected;
    };
    for (const auto& c : std::vector<Resolve>{
             {.hold = 95, .adapterDisabled = true, .target = 80, .expected = S::off()},
             {.hold = 95, .adapterDisabled = false, .target = 80, .expected = S::limit(95)},
             {.hold = 100, .adapterDisabled = false, .target = 80, .expected = S::off()},
             {.hold = 10, .adapterDisabled = false, .target = 80, .expected = S::limit(80)},
             {.hold = 11, .adapterDisabled = false, .target = 80, .expected = S::limit(11)},
             {.hold = std::nullopt, .adapterDisabled = false, .target = 100, .expected = S::off()},
             {.hold = std::nullopt,
             .adapterDisabled = false,
             .target = std::nullopt,
             .expected = S::off()},
             {.hold = std::nullopt,
             .adapterDisabled = false,
             .target = 60,
             .expected = S::limit(60)},
         }) {
        EXPECT_EQ(S::resolve(c.hold, c.adapterDisabled, c.target), c.expected)
            << c.expected.description();
    }
    EXPECT_EQ(S::limit(80).description(), "limit(80)");
    EXPECT_EQ(S::off().description(), "off");

    // Here the lower of target and hold wins, unlike in resolve: target 50 with hold 70 gives 50.
    // The result is kept within 20 to 100, so a hold of 15 becomes 20, and a hold of 10 is again
    // ignored, leaving 80. No target gives 100.
    struct Intel {
        std::optional<int> target, hold;
        int value;
    };
    for (const auto& c : std::vector<Intel>{{std::nullopt, std::nullopt, 100},
                                            {10, std::nullopt, 20},
                                            {150, std::nullopt, 100},
                                            {80, 60, 60},
                                            {80, 15, 20},
                                            {80, 10, 80},
                                            {50, 70, 50}}) {
        EXPECT_EQ(IntelLimitSetting::value(c.target, c.hold), c.value);
    }
}

}  // namespace
}  // namespace tw::core
