#include "Tidewarden/model/system/SystemQueries.hpp"

#include <cstring>
#include <vector>

#include "core/util/Utf8.hpp"
#include "platform/log/Log.hpp"
#include "platform/sysctl/Sysctl.hpp"

namespace tw::model {

std::optional<core::PowerModeSettings> readPowerModes(platform::process::ProcessRunner& runner,
                                                      std::chrono::milliseconds limit) {
    platform::process::Request request;
    request.executable = "/usr/bin/pmset";
    request.arguments = {"-g", "custom"};
    request.timeout = limit;
    auto result = runner.run(request);
    if (!result.started) return std::nullopt;
    if (result.timedOut) {
        // A half-written listing could parse as settings that are not the Mac's, so the read
        // fails and the shown modes are cleared until a later read answers.
        static const platform::log::Logger logger("app.tidewarden.macos", "power");
        logger.error("pmset did not answer in time; power modes cleared until the next read");
        return std::nullopt;
    }
    return core::PMSetParser::parse(core::utf8::repaired(result.output));
}

std::string hardwareModel() {
    std::size_t size = 0;
    if (platform::sysctl::sysctlByName("hw.model", nullptr, &size, nullptr, 0) != 0 || size == 0) {
        return {};
    }
    std::vector<char> buffer(size, 0);
    if (platform::sysctl::sysctlByName("hw.model", buffer.data(), &size, nullptr, 0) != 0) {
        return {};
    }
    // Only text with its terminating zero counts as a name.
    const void* end = std::memchr(buffer.data(), 0, std::min(size, buffer.size()));
    if (!end) return {};
    return core::utf8::repaired(
        std::string_view(buffer.data(), static_cast<const char*>(end) - buffer.data()));
}

}  // namespace tw::model
