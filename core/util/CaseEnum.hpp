#pragma once

// Enumerations with associated values: a `std::variant` of small structs with a name for each
// case. The names are what stored JSON and readable forms say, so the table is bound to the
// variant: one name per alternative, in the variant's order, or the type does not compile.
//
//     struct ChargeMode : CaseEnum<ChargeMode> {
//         struct Normal { ... };
//         struct Discharge { int target; ... };
//         using Case = std::variant<Normal, Discharge>;
//         static constexpr CaseNames<Case> caseNames{"normal", "discharge"};
//         Case value;
//         ChargeMode() = default;
//         ChargeMode(Case value) : value(std::move(value)) {}  // so `return {Normal{}};` works
//     };
//
// The cases stay nested in the type that owns them, which is still incomplete where it names its
// base; so the variant itself lives in the type and the base reaches it only from its members.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>

namespace tw::core {

// The names of a variant's cases, one per alternative in the variant's order.
template <class Variant>
class CaseNames {
  public:
    static constexpr std::size_t size() { return std::variant_size_v<Variant>; }

    template <class... Names>
    consteval CaseNames(const Names&... names) : names_{std::string_view(names)...} {
        static_assert(sizeof...(Names) == size(), "one case name per alternative of the variant");
    }

    constexpr std::string_view operator[](std::size_t index) const { return names_[index]; }
    // The name of the case `value` holds.
    constexpr std::string_view of(const Variant& value) const { return names_[value.index()]; }

    constexpr const std::string_view* begin() const { return names_.data(); }
    constexpr const std::string_view* end() const { return names_.data() + names_.size(); }

  private:
    std::array<std::string_view, std::variant_size_v<Variant>> names_;
};

// What every such enumeration offers; `Derived` holds `Case value` and `caseNames`.
template <class Derived>
class CaseEnum {
  public:
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(self().value);
    }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&self().value);
    }
    std::size_t index() const { return self().value.index(); }
    std::string_view caseName() const { return Derived::caseNames.of(self().value); }

    // The case at `index` (a position in `caseNames`) with its values value-initialised, for
    // decoders that fill them in afterwards.
    static Derived caseAt(std::size_t index) {
        using Case = decltype(Derived::value);
        return Derived(blank<Case>(index, std::make_index_sequence<std::variant_size_v<Case>>()));
    }

    friend bool operator==(const Derived& a, const Derived& b) { return a.value == b.value; }

  private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }

    template <class Case, std::size_t... I>
    static Case blank(std::size_t index, std::index_sequence<I...>) {
        Case out;
        static_cast<void>(((I == index ? (out.template emplace<I>(), true) : false) || ...));
        return out;
    }
};

}  // namespace tw::core
