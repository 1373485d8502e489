#pragma once

#include <string>

#include "platform/Error.hpp"

namespace tw::platform::security {

// Why a code signature or requirement check failed. what() is the sentence.
class SecurityError : public Error {
  public:
    enum class Kind {
        unreadable,            // the file could not be read
        notSigned,             // no signature at all
        invalidSignature,      // the code or the signature was changed, or the signature is damaged
        untrustedCertificate,  // a certificate this Mac's trust anchor did not issue
        requirementNotMet,     // valid, but not the code the requirement asks for
        malformedRequirement,  // the requirement text cannot be parsed
        invalidFlags,          // validation flags this stand-in does not know
        noTrustAnchor,         // the Mac has no trust anchor (or it cannot be read)
        invalidIdentity,       // a signing identity that cannot be used
    };

    SecurityError(Kind kind, const std::string& sentence) : Error(sentence), kind_(kind) {}

    Kind kind() const { return kind_; }

    bool operator==(const SecurityError& other) const {
        return kind_ == other.kind_ && std::string(what()) == other.what();
    }

  private:
    Kind kind_;
};

}  // namespace tw::platform::security
