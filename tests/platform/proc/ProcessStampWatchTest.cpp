#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/proc/ProcessStampWatch.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::proc {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// A proc folder of our own: its link count is the count of processes (one folder each), its
// "loadavg" the last id given out; a thread's folder is a link to a folder outside, as the kernel
// lists no thread and counts none.
class ProcessStampWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lay(1, 10);
        given(1);
    }

    // A process of `id` started `age` seconds before now.
    void lay(int id, double age) {
        const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
        const auto start = static_cast<long long>((now - age) * ticks);
        const fs::path folder = root.path() / std::to_string(id);
        writeFile(folder / "status", "Name:\tworker\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" +
                                         std::to_string(id) + "\n");
        writeFile(folder / "stat", std::to_string(id) +
                                       " (worker) S 1 7 7 0 -1 4194560 100 0 0 0 12 34 0 0 20 0 1 "
                                       "0 " +
                                       std::to_string(start) + " 1000 100\n");
    }
    void end(int id) { fs::remove_all(root.path() / std::to_string(id)); }
    void thread(int id, int of) {
        writeFile(threads.path() / std::to_string(id) / "status",
                  "Name:\tworker\nTgid:\t" + std::to_string(of) + "\n");
        fs::create_directory_symlink(threads.path() / std::to_string(id),
                                     root.path() / std::to_string(id));
    }
    void given(int lastId) {
        writeFile(root.path() / "loadavg", "0.10 0.20 0.30 1/250 " + std::to_string(lastId) + "\n");
    }

    TempDir root;
    TempDir threads;
    double now = 1000;  // seconds since boot
    ProcessStampWatch watch{root.path().string(), [this] { return now; }};
};

TEST_F(ProcessStampWatchTest, MovesForProcessesThatLastAndNotForThoseGoneBeforeTheNextLook) {
    struct Case {
        const char* what;
        std::function<void()> between;
        bool moves;
    };
    const Case cases[] = {
        {"nothing happened", [] {}, false},
        {"a process started and ended",
         [this] {
             lay(2, 0.1);
             end(2);
             given(2);
         },
         false},
        {"a thread started",
         [this] {
             thread(2, 1);
             given(2);
         },
         false},
        {"a process started and still runs in its first second",
         [this] {
             lay(2, 0.2);
             given(2);
         },
         false},
        {"a process started and has run for a second",
         [this] {
             lay(2, 1);
             given(2);
         },
         true},
        {"a process ended", [this] { end(1); }, true},
        {"one process ended and another started and ended",
         [this] {
             end(1);
             given(2);
         },
         true},
        {"the ids wrapped around",
         [this] {
             end(1);
             lay(3, 0.1);
             end(3);
             lay(1, 5);
             given(0);
         },
         true},
        {"more ids were given out than are looked up",
         [this] { given(2 + static_cast<int>(ProcessStampWatch::kLargestRange)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case from a folder with the one old process, its last id 1.
        for (const auto& entry : fs::directory_iterator(root.path())) fs::remove_all(entry.path());
        for (const auto& entry : fs::directory_iterator(threads.path()))
            fs::remove_all(entry.path());
        lay(1, 10);
        given(1);
        ProcessStampWatch caseWatch{root.path().string(), [this] { return now; }};
        const auto before = caseWatch.stamp();
        ASSERT_TRUE(before);
        c.between();
        const auto after = caseWatch.stamp();
        ASSERT_TRUE(after);
        EXPECT_EQ(*after != *before, c.moves);
    }
}

TEST_F(ProcessStampWatchTest, AYoungProcessMovesTheStampOnceItHasLivedASecondAndNotOnceItEnds) {
    const auto first = watch.stamp();
    lay(2, 0.5);
    lay(3, 0.5);
    given(3);
    EXPECT_EQ(watch.stamp(), first);
    now += 0.6;  // 2 has lived past its first second, 3 has ended
    end(3);
    const auto later = watch.stamp();
    EXPECT_NE(later, first);
    // From then on what runs is the stamp's.
    EXPECT_EQ(watch.stamp(), later);
}

// An id given out to a process the kernel is still making shows no folder and no count yet; were
// the id never looked at again, an old process ending before the next look would hide the new one
// for good.
TEST_F(ProcessStampWatchTest, AnIdThatShowedNoProcessIsLookedUpOnceMore) {
    lay(2, 10);
    given(2);
    const auto first = watch.stamp();
    given(3);  // given out, not yet made
    EXPECT_EQ(watch.stamp(), first);
    lay(3, 0.5);
    now += 1;
    end(2);  // the count is the one of the first stamp again
    EXPECT_NE(watch.stamp(), first);

    // An id still empty at its second look had a process that ended, and is not looked up again.
    const auto second = watch.stamp();
    given(4);
    EXPECT_EQ(watch.stamp(), second);
    EXPECT_EQ(watch.stamp(), second);
}

TEST_F(ProcessStampWatchTest, AFolderWithoutAStampHasNone) {
    fs::remove(root.path() / "loadavg");
    EXPECT_FALSE(watch.stamp());
}

}  // namespace
}  // namespace tw::platform::proc
