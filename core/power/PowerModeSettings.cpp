/*
 * Works out which power-mode changes to send and reads the current modes from a text listing. The
 * parser splits the text into trimmed lines, lets each heading choose the section for the lines
 * below it, and collects one mode per section in a map. A result appears only when both sections
 * have yielded a mode, so a partial listing is not filled in with defaults. The result has the
 * same type that commands() takes as its current and wanted state.
 */
#include "core/power/PowerModeSettings.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "core/util/Utf8.hpp"

namespace tw::core {

using shared::PowerMode;
using shared::PowerSourceScope;

std::vector<PowerModeCommand> PowerModeCommand::commands(const PowerModeSettings& current,
                                                         const PowerModeSettings& wanted) {
    if (wanted == current) return {};
    // One command covers both sources even if one of them already has the mode: going from
    // automatic/low to low/low sends a single low for all. The equality test above has to come
    // first, or settings that already match would be sent again.
    if (wanted.battery == wanted.charger) return {{PowerSourceScope::all, wanted.battery}};
    std::vector<PowerModeCommand> out;
    if (wanted.battery != current.battery)
        out.push_back({PowerSourceScope::battery, wanted.battery});
    if (wanted.charger != current.charger)
        out.push_back({PowerSourceScope::charger, wanted.charger});
    return out;
}

namespace PMSetParser {

namespace {

enum class Section { none, battery, charger };

// A listing line as scalars, so that Unicode breaks and spaces are seen wherever they stand.
using Scalars = std::u32string;

// Blank lines are dropped, so each returned line has at least one character; parse() relies on
// this when it looks at the last one.
std::vector<Scalars> lines(std::string_view text) {
    std::vector<Scalars> out;
    Scalars current;
    std::size_t pos = 0;
    auto finish = [&] {
        std::size_t b = 0, e = current.size();
        while (b < e && utf8::isHorizontalSpace(current[b])) ++b;
        while (e > b && utf8::isHorizontalSpace(current[e - 1])) --e;
        if (e > b) out.push_back(current.substr(b, e - b));
        current.clear();
    };
    while (pos < text.size()) {
        const char32_t c = utf8::decodeNext(text, pos);
        if (utf8::isLineBreak(c)) {
            finish();
        } else {
            current += c;
        }
    }
    // The last line may end without a line break and would otherwise be lost.
    finish();
    return out;
}

std::vector<Scalars> words(const Scalars& line) {
    std::vector<Scalars> out;
    Scalars word;
    for (char32_t c : line) {
        if (utf8::isHorizontalSpace(c)) {
            if (!word.empty()) out.push_back(std::move(word));
            // A moved-from string has an unspecified content, so it is cleared before the next
            // word is built.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// A line shorter than the prefix compares unequal and gives false.
bool startsWith(const Scalars& s, std::u32string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// An optional sign and one or more ASCII digits that fit a 64-bit integer.
std::optional<std::int64_t> decimalInteger(const Scalars& word) {
    std::size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == U'+' || word[i] == U'-')) negative = word[i++] == U'-';
    if (i == word.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t kLimit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    for (; i < word.size(); ++i) {
        if (word[i] < U'0' || word[i] > U'9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(word[i] - U'0');
        if (magnitude > kLimit) return std::nullopt;
    }
    // A magnitude of 2^63 is valid only with a minus sign, as the smallest 64-bit integer. The
    // negation below is done in unsigned arithmetic because 2^63 has no positive signed form to
    // negate.
    if (!negative && magnitude == kLimit) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::optional<PowerModeSettings> parse(std::string_view listing) {
    std::map<Section, PowerMode> modes;
    Section section = Section::none;
    for (const auto& line : lines(listing)) {
        if (line.back() == U':') {
            // An unrecognised heading resets the section to none, so the settings under it are not
            // credited to the section before.
            section = startsWith(line, U"Battery") ? Section::battery
                      : startsWith(line, U"AC")    ? Section::charger
                                                   : Section::none;
            continue;
        }
        if (section == Section::none) continue;
        const auto parts = words(line);
        // Only lines of exactly a name and a value count; anything longer or shorter is skipped
        // without failing the listing.
        if (parts.size() != 2) continue;
        const auto number = decimalInteger(parts[1]);
        if (!number) continue;
        if (parts[0] == U"powermode") {
            // Assignment replaces what a "lowpowermode" line stored, while try_emplace below adds
            // a mode only if the section has none. A number that matches no mode stores nothing,
            // so a "lowpowermode" line can still supply the section's mode.
            if (auto mode = shared::kPowerModeNames.fromUnderlying(*number)) modes[section] = *mode;
        } else if (parts[0] == U"lowpowermode") {
            // A "powermode" line of the same section wins, whichever comes first.
            modes.try_emplace(section, *number == 1 ? PowerMode::low : PowerMode::automatic);
        }
    }
    auto battery = modes.find(Section::battery);
    auto charger = modes.find(Section::charger);
    if (battery == modes.end() || charger == modes.end()) return std::nullopt;
    return PowerModeSettings{battery->second, charger->second};
}

}  // namespace PMSetParser

}  // namespace tw::core
