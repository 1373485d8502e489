/*
 * Carries one SMC failure in two forms: a variant with the case and its data, for code that
 * branches on it, and the sentence derived from it, which the base class holds. The named
 * factories build the cases, and describe is the one place where a case becomes text.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "platform/Error.hpp"

namespace tw::smc {

// A failure of the SMC connection. what() is the sentence shown and logged.
class SMCError : public tw::Error {
  public:
    // The cases, in their declared order.
    struct OpenFailed {
        // Signed, so a platform code such as e00002f0 is held here as -536870160.
        std::int32_t code = 0;
        bool operator==(const OpenFailed&) const = default;
    };
    struct KeyNotFound {
        std::string key;
        bool operator==(const KeyNotFound&) const = default;
    };
    struct CallFailed {
        std::string key;
        std::int32_t code = 0;
        bool operator==(const CallFailed&) const = default;
    };
    struct SizeMismatch {
        std::string key;
        // Both sizes are in bytes.
        std::size_t expected = 0;
        std::size_t actual = 0;
        bool operator==(const SizeMismatch&) const = default;
    };
    using Case = std::variant<OpenFailed, KeyNotFound, CallFailed, SizeMismatch>;

    // Explicit, so a bare case never turns into an error unnoticed.
    explicit SMCError(Case value);

    static SMCError openFailed(std::int32_t code) { return SMCError(OpenFailed{code}); }
    static SMCError keyNotFound(std::string key) { return SMCError(KeyNotFound{std::move(key)}); }
    static SMCError callFailed(std::string key, std::int32_t code) {
        return SMCError(CallFailed{std::move(key), code});
    }
    // Expected comes first, then actual. Both are std::size_t, so the compiler won't notice a
    // swap.
    static SMCError sizeMismatch(std::string key, std::size_t expected, std::size_t actual) {
        return SMCError(SizeMismatch{std::move(key), expected, actual});
    }

    const Case& value() const { return value_; }
    // Compares the case and its fields, not the text.
    bool operator==(const SMCError& other) const { return value_ == other.value_; }

    // Static because the constructor calls it before value_ exists.
    static std::string describe(const Case& value);

  private:
    Case value_;
};

}  // namespace tw::smc
