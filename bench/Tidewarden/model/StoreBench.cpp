/*
 * Measures how long a Store takes to save a task history when its defaults are backed by a real
 * file in a temporary folder. The smaller keys and both test histories are prepared before the
 * timed loop, which then does nothing but save. The store works on the defaults object and that
 * object on the folder, so they are taken down in the reverse order.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "Tidewarden/model/prefs/Store.hpp"
#include "platform/defaults/UserDefaults.hpp"

namespace {

using namespace tw;

// The largest value the application saves often: a full task history (200 entries, the most it
// keeps) written to the defaults document on disk, flushes included, beside the other keys.
void BM_SaveFullTaskHistoryToTheDefaultsFile(benchmark::State& state) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tw-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Copied only now, because mkdtemp writes the unique name over the X's in place.
    const std::filesystem::path folder = pattern;
    {
        platform::defaults::FileUserDefaults defaults("app.tidewarden.macos", folder);
        model::Store store(defaults);
        store.save(core::ChargeSettings{}, model::PreferenceKey::chargeSettings);
        store.save(core::ControllerState{}, model::PreferenceKey::controllerState);
        store.savePreferences(model::AppPreferences{}, model::PreferenceKey::preferences);

        // Two histories that differ in their newest entry, so that every save changes the document.
        std::vector<std::vector<core::TaskHistoryEntry>> histories(2);
        const auto taskId = core::Uuid::random();
        for (int i = 0; i < 200; ++i) {
            // Entry 0 is the newest and each further one is a day older: entry 1 lies 86,400 s
            // earlier, at 788,913,600. Every third entry, from 0 to 198, counts as not executed,
            // which makes 67 of the 200, and these carry a note as well.
            core::TaskHistoryEntry entry{core::Uuid::random(),
                                         taskId,
                                         "Weekend Full Charge",
                                         dateFromReferenceSeconds(789'000'000.0 - i * 86'400.0),
                                         i % 3 != 0,
                                         std::nullopt};
            if (!entry.executed) entry.note = "Skipped: the Mac was asleep at the time.";
            histories[0].push_back(entry);
            histories[1].push_back(entry);
        }
        // Entry 0 was built as not executed (0 % 3 is 0), so in the second history it is executed;
        // this one flag is the whole difference.
        histories[1][0].executed = !histories[1][0].executed;

        std::size_t round = 0;
        for (auto _ : state) {
            // The index runs 0, 1, 0, 1, so a save never repeats the history written just before
            // it.
            store.saveTaskHistory(histories[round++ % 2], model::PreferenceKey::taskHistory);
        }
        // Taken after the last save, to relate the time to the size of the file.
        state.counters["document bytes"] =
            static_cast<double>(std::filesystem::file_size(defaults.documentPath()));
    }
    // With an error code, a failed cleanup does not throw and so cannot spoil a finished
    // measurement.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_SaveFullTaskHistoryToTheDefaultsFile)->Unit(benchmark::kMillisecond);

}  // namespace
