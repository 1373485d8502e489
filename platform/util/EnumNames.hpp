#pragma once

// The stored names of an enumeration: one table per type, written once beside the type and used
// both ways (the name of a value, the value of a name). Files, peers and command lines rely on
// these names, so the table is checked against the type when it is built: every enumerator
// exactly once, no name twice, or the program does not compile.
//
//     enum class MacChip { appleSilicon, intel };
//     inline constexpr auto kMacChipNames = tw::enumNames<MacChip>({
//         {MacChip::appleSilicon, "appleSilicon"},
//         {MacChip::intel, "intel"},
//     });
//
//     kMacChipNames.name(MacChip::intel)  // "intel"
//     kMacChipNames.parse("intel")        // MacChip::intel; any other text, even "Intel": none
//
// The language cannot list an enumeration's enumerators, so the check asks the compiler which of
// the values 0 to kEnumProbeLimit - 1 have one (its name for a template argument is the
// enumerator's name, or a cast for a value without one). An enumerator outside that range cannot
// be counted, and a table that names one is refused rather than trusted.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tw {

template <class E>
struct EnumName {
    E value;
    std::string_view name;
};

inline constexpr int kEnumProbeLimit = 64;

namespace enum_names_detail {

template <auto V>
constexpr bool isEnumerator() {
    // g++: "... [with auto V = ns::E::low]"; clang: "... [V = ns::E::low]". A value that no
    // enumerator carries reads as a cast instead: "(ns::E)3".
    const std::string_view text = __PRETTY_FUNCTION__;
    const std::size_t begin = text.find("V = ") + 4;
    std::size_t end = text.find_first_of("];", begin);
    while (end > begin && ((text[end - 1] >= '0' && text[end - 1] <= '9') || text[end - 1] == '-'))
        --end;
    return !(end > begin && text[end - 1] == ')');
}

template <class E, int... I>
constexpr int countEnumerators(std::integer_sequence<int, I...>) {
    return (0 + ... + (isEnumerator<static_cast<E>(I)>() ? 1 : 0));
}

template <class E, int... I>
constexpr bool isEnumerator(E value, std::integer_sequence<int, I...>) {
    return ((value == static_cast<E>(I) && isEnumerator<static_cast<E>(I)>()) || ...);
}

}  // namespace enum_names_detail

// How many enumerators `E` has (within the probed values).
template <class E>
constexpr int enumeratorCount() {
    static_assert(std::is_enum_v<E>);
    return enum_names_detail::countEnumerators<E>(
        std::make_integer_sequence<int, kEnumProbeLimit>());
}

// Whether `entries` names every enumerator of `E` once, each by a distinct, non-empty name.
template <class E, std::size_t N>
constexpr bool namesEveryEnumeratorOnce(const std::array<EnumName<E>, N>& entries) {
    if (static_cast<int>(N) != enumeratorCount<E>()) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (entries[i].name.empty()) return false;
        if (!enum_names_detail::isEnumerator(entries[i].value,
                                             std::make_integer_sequence<int, kEnumProbeLimit>()))
            return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (entries[j].value == entries[i].value || entries[j].name == entries[i].name)
                return false;
        }
    }
    return true;
}

template <class E, std::size_t N>
class EnumNames {
  public:
    constexpr explicit EnumNames(const std::array<EnumName<E>, N>& entries) : entries_(entries) {}

    static constexpr std::size_t size() { return N; }

    // The stored name of `value`; empty only for a value no enumerator carries.
    constexpr std::string_view name(E value) const {
        for (const auto& entry : entries_) {
            if (entry.value == value) return entry.name;
        }
        return {};
    }

    // The value whose name is exactly `text` (case-sensitive, the whole text); none otherwise.
    constexpr std::optional<E> parse(std::string_view text) const {
        for (const auto& entry : entries_) {
            if (entry.name == text) return entry.value;
        }
        return std::nullopt;
    }

    // The value whose underlying number is `raw`, for types stored as their number; none for a
    // number that no enumerator carries.
    constexpr std::optional<E> fromUnderlying(long long raw) const {
        for (const auto& entry : entries_) {
            if (static_cast<long long>(entry.value) == raw) return entry.value;
        }
        return std::nullopt;
    }

    // Every value, in the table's order.
    constexpr std::array<E, N> values() const {
        std::array<E, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = entries_[i].value;
        return out;
    }

    constexpr const EnumName<E>* begin() const { return entries_.data(); }
    constexpr const EnumName<E>* end() const { return entries_.data() + N; }

  private:
    std::array<EnumName<E>, N> entries_;
};

// Builds the table of `E`; compiles only when it names every enumerator once, by distinct names.
template <class E, std::size_t N>
consteval EnumNames<E, N> enumNames(const EnumName<E> (&entries)[N]) {
    static_assert(static_cast<int>(N) == enumeratorCount<E>(),
                  "the table must name every enumerator of the type exactly once");
    std::array<EnumName<E>, N> table{};
    for (std::size_t i = 0; i < N; ++i) table[i] = entries[i];
    if (!namesEveryEnumeratorOnce(table)) {
        throw "an enumerator is named twice, a name is used twice, or a name is empty";
    }
    return EnumNames<E, N>(table);
}

}  // namespace tw
