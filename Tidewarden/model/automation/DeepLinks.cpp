#include "Tidewarden/model/automation/DeepLinks.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <vector>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/host/WindowRouter.hpp"
#include "platform/async/Task.hpp"

namespace tw::model {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Path components are compared as the user wrote them, so escapes are undone first; a broken
// escape is kept as it stands and then simply is no number.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The engine takes an int: a number beyond its range keeps its direction instead of wrapping
// around to some other limit (4294967376 would otherwise become 80).
int saturated(std::int64_t number) {
    return static_cast<int>(std::clamp<std::int64_t>(number, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

std::optional<std::int64_t> parseLinkNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read as unsigned so that the most negative value, one beyond the largest positive, parses.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto maxPositive =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive + 1) return std::nullopt;
    if (magnitude == maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

std::optional<DeepLink> parseDeepLink(std::string_view url) {
    // The scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":".
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    if (lowered(scheme) != kURLScheme) return std::nullopt;

    std::string_view rest = url.substr(colon + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    DeepLink link;
    std::string_view path = rest;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        authority = authority.substr(0, authority.find(':'));
        link.host = lowered(percentDecoded(authority));
    }

    // Components after the leading "/": the first of them is the one that may hold the number;
    // empty components between slashes do not count, and further ones are ignored.
    if (path.starts_with('/')) {
        std::size_t start = 0;
        while (start < path.size()) {
            const auto next = path.find('/', start);
            const auto piece =
                path.substr(start, next == std::string_view::npos ? path.npos : next - start);
            if (!piece.empty()) {
                link.number = parseLinkNumber(percentDecoded(piece));
                break;
            }
            if (next == std::string_view::npos) break;
            start = next + 1;
        }
    }
    return link;
}

void handleURL(AppModel& model, WindowRouter& router, std::string_view url) {
    const auto link = parseDeepLink(url);
    if (!link) return;
    const std::string& host = link->host;
    const std::optional<int> number =
        link->number ? std::optional<int>(saturated(*link->number)) : std::nullopt;
    auto& executor = model.mainActor();
    if (host == "dashboard") {
        router.presentDashboard(std::nullopt);
    } else if (host == "settings") {
        router.presentDashboard(DashboardSection::general);
    } else if (host == "limit") {
        if (number)
            platform::async::spawn(executor, model.chargeActions().applyChargeLimit(*number));
    } else if (host == "topup") {
        platform::async::spawn(executor, model.chargeActions().startTopUp());
    } else if (host == "pause") {
        platform::async::spawn(executor, model.chargeActions().pauseCharging());
    } else if (host == "stop") {
        platform::async::spawn(executor, model.chargeActions().stopSpecialMode());
    } else if (host == "discharge") {
        model.chargeActions().startDischarge(number);
    } else if (host == "calibrate") {
        model.chargeActions().startCalibration();
    }
}

}  // namespace tw::model
