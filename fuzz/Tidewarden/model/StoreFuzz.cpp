// What the application finds stored under its keys may have been written by an older or newer
// version, or by hand. Loading never fails: it yields the stored value or the default, and a
// value it loads encodes to JSON that decodes to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "Tidewarden/model/prefs/Store.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/charge/ControllerState.hpp"
#include "core/schedule/ScheduledTask.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/log/Log.hpp"

namespace model = tw::model;
namespace core = tw::core;
using tw::platform::defaults::InMemoryUserDefaults;
using tw::platform::defaults::Value;

namespace {

template <class T>
void loadAndRoundTrip(const Value::Data& stored, const T& defaultValue) {
    InMemoryUserDefaults defaults;
    defaults.set("value", Value::data(stored));
    model::Store store(defaults);
    T loaded = store.load("value", defaultValue);
    auto json = model::StoreCoding<T>::encode(loaded);
    if (!(model::StoreCoding<T>::decode(json) == loaded)) std::abort();
    // The stored text again, as the one-level merge over the default reads it.
    if (auto merged = model::Store::mergedDecode(stored, defaultValue)) {
        if (!(model::StoreCoding<T>::decode(model::StoreCoding<T>::encode(*merged)) == *merged))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::platform::log::setConsoleEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 64 * 1024) return 0;
    // The first byte picks the kind of value stored; the rest is the stored bytes.
    Value::Data stored(data + 1, data + size);
    switch (data[0] % 6) {
        case 0:
            loadAndRoundTrip(stored, model::AppPreferences{});
            break;
        case 1:
            loadAndRoundTrip(stored, core::ChargeSettings{});
            break;
        case 2:
            loadAndRoundTrip(stored, core::ControllerState{});
            break;
        case 3:
            loadAndRoundTrip(stored, std::vector<core::ScheduledTask>{});
            break;
        case 4:
            loadAndRoundTrip(stored, std::vector<core::TaskHistoryEntry>{});
            break;
        default:
            loadAndRoundTrip(stored, tw::Date{});
            break;
    }
    return 0;
}
