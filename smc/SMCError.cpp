/*
 * Turns an SMC failure case into the sentence that what() returns. The constructor hands its case
 * to describe, which visits the variant and formats codes and sizes through number; the case
 * itself is then kept beside the text.
 */
#include "smc/SMCError.hpp"

#include <charconv>

#include "platform/util/Overloaded.hpp"

namespace tw::smc {

namespace {

template <typename Int>
std::string number(Int value, int base = 10) {
    // 32 characters are enough for any 64-bit value in base 10 or 16, so the conversion can't run
    // out of room and its error code is ignored. Base 2 could need 64.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, base);
    (void)ec;
    return std::string(buffer, end);
}

}  // namespace

// The base class is built before value_, so describe still reads the argument whole; the move
// happens only afterwards.
SMCError::SMCError(Case value) : tw::Error(describe(value)), value_(std::move(value)) {}

// std::visit needs a handler for each alternative, so a case added to the variant doesn't compile
// until it has a sentence here.
std::string SMCError::describe(const Case& value) {
    return std::visit(Overloaded{
                          [](const OpenFailed& e) {
                              // The platform's codes read best as their bit pattern (e00002f0).
                              return "Could not open AppleSMC (0x" +
                                     number(static_cast<std::uint32_t>(e.code), 16) + ")";
                          },
                          [](const KeyNotFound& e) { return "SMC key " + e.key + " not found"; },
                          [](const CallFailed& e) {
                              // Unlike the open failure, this code is printed as a signed decimal
                              // number.
                              return "SMC call for " + e.key + " failed (" + number(e.code) + ")";
                          },
                          [](const SizeMismatch& e) {
                              return "SMC key " + e.key + " expects " + number(e.expected) +
                                     " bytes, got " + number(e.actual);
                          },
                      },
                      value);
}

}  // namespace tw::smc
