/*
 * Checks how desktop entry files are parsed and how processes are matched to them, with the
 * answers a Mac would give about running applications. The parser is tested on plain text. The
 * rest runs on a fixture that writes its own proc tree and two applications directories, then puts
 * a DesktopRunningApplications on top of them. The later tests keep one such object across changes
 * on disk, because what it remembers between two looks is the thing under test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/apps/RunningApplications.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::apps {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::TempDir;
using testing::writeFile;

TEST(DesktopEntry, ParsesTheMainGroupTable) {
    struct Case {
        std::string label;
        std::string text;
        std::optional<DesktopEntry> expected;
    };
    // Languages in order of preference. The table has no Name[de_CH], so Name[de] is the first
    // match, and Name[fr] is passed over because French is not in the list.
    const std::vector<std::string> german = {"de_CH", "de"};
    // Expected values hold the id passed in, the name, the program, two flags and the icon. The
    // program is a bare file name: in the env case the prefix and its GDK_BACKEND assignment are
    // skipped, the quotes keep the blank in the path, and tool-bin is left. With python3 the
    // command names only an interpreter, so scriptapp comes from TryExec. Text that yields no
    // usable application gives nullopt, not a half-filled entry.
    const std::vector<Case> cases = {
        {"plain application",
         "[Desktop Entry]\nType=Application\nName=Editor\nExec=/usr/bin/editor %F\n",
         DesktopEntry{"e", "Editor", "editor", false, false}},
        {"localized name, first matching language wins",
         "[Desktop "
         "Entry]\nType=Application\nName=Files\nName[de]=Dateien\nName[fr]=Fichiers\nExec=files\n",
         DesktopEntry{"e", "Dateien", "files", false, false}},
        {"env prefix and quoted path with a space",
         "[Desktop Entry]\nType=Application\nName=Tool\nExec=env GDK_BACKEND=x11 \"/opt/My "
         "Tool/tool-bin\" --new\n",
         DesktopEntry{"e", "Tool", "tool-bin", false, false}},
        {"interpreter gives no program, TryExec does",
         "[Desktop Entry]\nType=Application\nName=Script\nExec=python3 "
         "/usr/share/s/main.py\nTryExec=scriptapp\n",
         DesktopEntry{"e", "Script", "scriptapp", false, false}},
        {"flags and escapes",
         "# comment\n[Desktop Entry]\nType = "
         "Application\nName=A\\sB\nExec=top\nTerminal=true\nNoDisplay=true\n",
         DesktopEntry{"e", "A B", "top", true, true}},
        {"keys of other groups are not the entry's",
         "[Desktop Entry]\nType=Application\nName=Main\nExec=main\n[Desktop Action "
         "new]\nName=New\nExec=other\n",
         DesktopEntry{"e", "Main", "main", false, false}},
        {"icon by theme name",
         "[Desktop Entry]\nType=Application\nName=Mail\nExec=mail\nIcon=mail-client\n",
         DesktopEntry{"e", "Mail", "mail", false, false, "mail-client"}},
        {"icon by path; a repeated group keeps the first icon",
         "[Desktop Entry]\nType=Application\nName=P\nExec=p\nIcon=/opt/p/p.png\n"
         "[Desktop Entry]\nIcon=\n",
         DesktopEntry{"e", "P", "p", false, false, "/opt/p/p.png"}},
        {"an empty icon key names none",
         "[Desktop Entry]\nType=Application\nName=Q\nExec=q\nIcon=\n",
         DesktopEntry{"e", "Q", "q", false, false, std::nullopt}},
        {"hidden entries are deleted ones",
         "[Desktop Entry]\nType=Application\nName=X\nHidden=true\n", std::nullopt},
        {"links are not applications", "[Desktop Entry]\nType=Link\nName=X\nURL=http://x\n",
         std::nullopt},
        {"no name", "[Desktop Entry]\nType=Application\nExec=x\n", std::nullopt},
        {"keys outside any group", "Type=Application\nName=X\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDesktopEntry("e", c.text, german), c.expected) << c.label;
    }
}

// A private proc tree and two applications directories (user first, then system).
class DesktopApplications : public ::testing::Test {
  protected:
    // Each entry here stands for one way of matching that the tests below rely on, so changing a
    // file name, a program or a flag changes their expected results.
    DesktopApplications() {
        proc = dir.path() / "proc";
        user = dir.path() / "home/applications";
        system = dir.path() / "usr/applications";
        fs::create_directories(proc);
        writeFile(system / "org.example.Editor.desktop",
                  entry("Editor", "editor %U") + "Icon=accessories-text-editor\n");
        writeFile(system / "org.gnome.Terminal.desktop", entry("Terminal", "gnome-terminal"));
        // The program is given by its full path; processes are still matched by the file name
        // firefox-esr.
        writeFile(system / "firefox-esr.desktop",
                  entry("Firefox ESR", "/usr/lib/firefox-esr/firefox-esr %u"));
        // Terminal=true makes the application's policy prohibited, and NoDisplay=true on the next
        // entry makes it accessory.
        writeFile(system / "htop.desktop", entry("Htop", "htop") + "Terminal=true\n");
        writeFile(system / "tray.desktop", entry("Tray", "tray-applet") + "NoDisplay=true\n");
        // The id gnome-calc and the program gnome-calculator differ, so a test can tell a match by
        // unit from a match by program.
        writeFile(system / "gnome-calc.desktop", entry("Calculator", "gnome-calculator"));
        // An entry in a subfolder gets the folder's name in its id: kde/konsole.desktop becomes
        // kde-konsole.
        writeFile(system / "kde/konsole.desktop", entry("Konsole", "konsole"));
        // The user's copy of an entry stands in for the system's one.
        writeFile(system / "player.desktop", entry("Player", "player"));
        writeFile(user / "player.desktop", entry("My Player", "player"));
        writeFile(system / "gone.desktop", entry("Gone", "gone"));
        // A hidden copy in the user's directory removes the application altogether; the system's
        // entry must not show through.
        writeFile(user / "gone.desktop",
                  "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
    }

    // The text ends with a line break, so callers can append further keys such as Terminal=true to
    // the main group.
    static std::string entry(const std::string& name, const std::string& exec) {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n";
    }

    // With `startTicks`, a new folder takes the place of any old one, as the kernel makes one for
    // a new process given an old id.
    void process(int pid, const std::string& cgroup, const std::string& cmdline = "",
                 const std::string& exe = "", int parent = 1, int startTicks = 0) {
        // Writes the files of one process as the kernel would show them. In the stat line the
        // parent is the fourth field and the start time the twenty-second, counted with the
        // parenthesised name as one field, which is why the filler numbers between them must keep
        // their count.
        const auto final = proc / std::to_string(pid);
        const auto base = startTicks ? proc / ("new-" + std::to_string(pid)) : final;
        writeFile(base / "cgroup", "0::" + cgroup + "\n");
        writeFile(base / "cmdline", cmdline);
        // The name in parentheses may hold blanks and parentheses itself.
        writeFile(base / "stat", std::to_string(pid) + " (a (b) c) S " + std::to_string(parent) +
                                     " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                     std::to_string(startTicks) + " 1000 100\n");
        // The link's target need not exist on the machine that runs the tests.
        if (!exe.empty()) fs::create_symlink(exe, base / "exe");
        // The new folder is filled under another name and then moved into place. The old one has
        // to go first, because a rename onto a directory that is not empty fails.
        if (startTicks) {
            fs::remove_all(final);
            fs::rename(base, final);
        }
    }

    // Each call builds a new object, so nothing is remembered from one lookup to the next. The
    // user's directory comes first and therefore wins over the system's.
    std::optional<RunningApplication> app(int pid) const {
        DesktopRunningApplications apps(proc.string(), {user.string(), system.string()}, {});
        return apps.applicationWithProcessIdentifier(pid);
    }

    TempDir dir;
    fs::path proc, user, system;
};

TEST_F(DesktopApplications, ProcessesBelongToApplicationsByUnitOrProgram) {
    const std::string session = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
    // The id sits between the launcher's name and the trailing number:
    // app-gnome-org.example.Editor-4242.scope gives org.example.Editor.
    process(100, session + "app-gnome-org.example.Editor-4242.scope", "editor\0"s);
    // The scope itself names no application, but the slice around it does, so a shell inside the
    // terminal counts as the terminal.
    process(101, session + "app-org.gnome.Terminal.slice/vte-spawn-5b0c.scope", "bash\0"s);
    // In unit names \x2d is systemd's escape for a dash, so this one reads firefox-esr.
    process(102, session + "app-gnome-firefox\\x2desr-77.scope", "firefox-esr\0"s);
    // A session scope names no application, so the program has to decide. This command line is one
    // string with a blank in it, not separate words divided by null characters.
    process(103, "/user.slice/user-1000.slice/session-2.scope",
            "/usr/lib/firefox-esr/firefox-esr -contentproc\0"s, "/usr/lib/firefox-esr/firefox-esr");
    process(104, "/user.slice/session-2.scope", "htop\0"s);
    process(105, "/user.slice/session-2.scope", "tray-applet\0"s);
    // Neither the unit nor the program leads to an entry, so this process belongs to no
    // application.
    process(106, "/system.slice/cron.service", "/usr/sbin/cron\0-f\0"s);
    // A service unit puts its instance after an @ where a scope has a dash and a number.
    process(107, session + "app-flatpak-org.example.Editor@3.service", "editor\0"s);
    // Here kde is part of the id and not a launcher's name to be dropped; bash as the program
    // gives no help.
    process(108, session + "app-kde-konsole-9.scope", "bash\0"s);
    process(109, "/user.slice/session-2.scope", "player\0"s);
    process(110, "/user.slice/session-2.scope", "gone\0"s);
    process(111, "/user.slice/session-2.scope",
            "/usr/bin/gnome-calculator --gapplication-service"s);
    // The program calc matches no entry, so the unit alone must lead to gnome-calc.
    process(112, session + "app-gnome-gnome\\x2dcalc-31.scope", "calc\0"s);

    struct Case {
        int pid;
        std::optional<RunningApplication> expected;
    };
    // Processes 109 and 110 show the user's directory at work: one gets the user's name for the
    // player, the other finds nothing because its entry is hidden. 999 and 0 have no folder in the
    // proc tree.
    const std::vector<Case> cases = {
        {100, RunningApplication{100, "org.example.Editor", "Editor", ActivationPolicy::regular,
                                 "accessories-text-editor"}},
        {101, RunningApplication{101, "org.gnome.Terminal", "Terminal", ActivationPolicy::regular}},
        {102, RunningApplication{102, "firefox-esr", "Firefox ESR", ActivationPolicy::regular}},
        {103, RunningApplication{103, "firefox-esr", "Firefox ESR", ActivationPolicy::regular}},
        {104, RunningApplication{104, "htop", "Htop", ActivationPolicy::prohibited}},
        {105, RunningApplication{105, "tray", "Tray", ActivationPolicy::accessory}},
        {106, std::nullopt},
        {107, RunningApplication{107, "org.example.Editor", "Editor", ActivationPolicy::regular,
                                 "accessories-text-editor"}},
        {108, RunningApplication{108, "kde-konsole", "Konsole", ActivationPolicy::regular}},
        {109, RunningApplication{109, "player", "My Player", ActivationPolicy::regular}},
        {110, std::nullopt},
        {111, RunningApplication{111, "gnome-calc", "Calculator", ActivationPolicy::regular}},
        {112, RunningApplication{112, "gnome-calc", "Calculator", ActivationPolicy::regular}},
        {999, std::nullopt},
        {0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app(c.pid), c.expected) << "pid " << c.pid;
}

TEST_F(DesktopApplications, TheListNamesTheTopProcessOfEachApplicationOfEveryPolicy) {
    const std::string session = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
    const std::string browser = session + "app-gnome-firefox\\x2desr-77.scope";
    // Process 301 is a child of 300 and 302 a child of 301, all of one application, so only 300 is
    // listed.
    process(300, browser, "firefox-esr\0"s);
    process(301, browser, "/usr/lib/firefox-esr/firefox-esr -contentproc\0"s, "", 300);
    process(302, browser, "/usr/lib/firefox-esr/firefox-esr -contentproc\0"s, "", 301);
    // A second window started on its own is a second instance.
    process(310, "/user.slice/session-2.scope", "firefox-esr\0"s);
    // An editor started from the terminal is an application of its own.
    process(320, session + "app-org.gnome.Terminal.slice/vte-spawn-5b0c.scope",
            "gnome-terminal\0"s);
    // Its parent 320 belongs to another application, so being a child does not keep it off the
    // list.
    process(321, "/user.slice/session-2.scope", "editor\0"s, "", 320);
    process(330, "/user.slice/session-2.scope", "htop\0"s);
    process(340, "/system.slice/cron.service", "/usr/sbin/cron\0-f\0"s);
    // A folder whose name is not a number is no process and must be passed over.
    writeFile(proc / "self" / "cgroup", "0::/\n");

    DesktopRunningApplications apps(proc.string(), {user.string(), system.string()}, {});
    const std::vector<RunningApplication> expected = {
        {300, "firefox-esr", "Firefox ESR", ActivationPolicy::regular},
        {310, "firefox-esr", "Firefox ESR", ActivationPolicy::regular},
        {320, "org.gnome.Terminal", "Terminal", ActivationPolicy::regular},
        {321, "org.example.Editor", "Editor", ActivationPolicy::regular, "accessories-text-editor"},
        {330, "htop", "Htop", ActivationPolicy::prohibited},
    };
    // The order counts too: the list is expected by ascending process id.
    EXPECT_EQ(apps.runningApplications(), expected);
}

TEST_F(DesktopApplications, NewEntriesAreSeenOnceTheirDirectoryChanges) {
    process(200, "/user.slice/session-2.scope", "newapp\0"s);
    DesktopRunningApplications apps(proc.string(), {user.string(), system.string()}, {});
    // This first lookup makes the object read the directories before the new entry exists; the
    // same object must find it later.
    EXPECT_EQ(apps.applicationWithProcessIdentifier(200), std::nullopt);

    writeFile(user / "newapp.desktop", entry("New App", "newapp"));
    // Give the directory a distinct modification time whatever the file system's granularity.
    timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    // The access time is left alone and the modification time becomes second 1,000,000,000, which
    // lies in the past. The change is thus noticed only by a reader that looks for a different
    // time, not for a later one.
    ASSERT_EQ(::utimensat(AT_FDCWD, user.c_str(), times, 0), 0);
    auto found = apps.applicationWithProcessIdentifier(200);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bundleIdentifier, "newapp");
}

// The list follows the processes from one look to the next: a new one is found, one that ended is
// gone, and a new process under an old id is worked out anew, also when no look fell between.
TEST_F(DesktopApplications, TheListFollowsProcessesThatComeGoAndTakeOverIds) {
    const std::string scope = "/user.slice/session-2.scope";
    process(400, scope, "editor\0"s, "", 1, 100);
    process(401, scope, "htop\0"s, "", 1, 100);
    DesktopRunningApplications apps(proc.string(), {user.string(), system.string()}, {});
    // Every call asks the same object again, so each look can build on what the one before it left
    // behind.
    auto ids = [&] {
        std::vector<std::pair<int, std::string>> out;
        for (const auto& app : apps.runningApplications())
            out.emplace_back(app.pid, app.bundleIdentifier.value_or(""));
        return out;
    };
    using List = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(ids(), (List{{400, "org.example.Editor"}, {401, "htop"}}));

    process(402, scope, "player\0"s, "", 1, 200);
    fs::remove_all(proc / "401");
    EXPECT_EQ(ids(), (List{{400, "org.example.Editor"}, {402, "player"}}));

    // Same id, but start tick 300 in place of 100; the start time tells the new process from the
    // old one.
    process(400, scope, "gnome-terminal\0"s, "", 1, 300);
    EXPECT_EQ(ids(), (List{{400, "org.gnome.Terminal"}, {402, "player"}}));
    // The lookup by id must agree with the list and not answer with the editor that had this id
    // before.
    EXPECT_EQ(apps.applicationWithProcessIdentifier(400)->localizedName, "Terminal");

    // A child of the terminal's old process that outlived it is no part of the new one.
    process(403, scope, "gnome-terminal\0"s, "", 400, 250);
    // Process 403 started at tick 250 and the present 400 at tick 300. A child cannot be older
    // than its parent, so 403 is listed as an instance of its own.
    EXPECT_EQ(ids(),
              (List{{400, "org.gnome.Terminal"}, {402, "player"}, {403, "org.gnome.Terminal"}}));
}

}  // namespace
}  // namespace tw::platform::apps
