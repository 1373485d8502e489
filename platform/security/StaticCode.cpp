/*
 * Loads a file with its signature and decides whether that signature holds and whether the code
 * meets a Requirement. The create functions only read; damage or a missing signature is kept in
 * `file_` and reported when checkValidity() runs. The overload with a requirement goes through
 * validatedFacts(), which repeats the plain check and then hands the facts to Requirement. Code
 * leads from a process id to the StaticCode of its executable.
 */
#include "platform/security/StaticCode.hpp"

#include <unistd.h>

#include "platform/security/SecurityError.hpp"

namespace tw::platform::security {

namespace {

constexpr std::uint32_t kKnownFlags =
    flags::checkAllArchitectures | flags::signingInformation | flags::strictValidate;

// Refuses a value with even one unknown bit, so a caller is not left believing that an unsupported
// option took effect.
void checkFlags(std::uint32_t value) {
    if ((value & ~kKnownFlags) != 0) {
        throw SecurityError(SecurityError::Kind::invalidFlags,
                            "Unsupported code-signing flags: " + std::to_string(value));
    }
}

}  // namespace

StaticCode StaticCode::createWithPath(const std::filesystem::path& path) {
    StaticCode code;
    code.displayPath_ = path;
    code.file_ = readSignedFile(path);
    return code;
}

StaticCode StaticCode::createWithFile(int fd, const std::filesystem::path& path,
                                      const ReadLimits& limits) {
    StaticCode code;
    code.displayPath_ = path;
    code.file_ = readSignedFile(fd, path, limits);
    return code;
}

// Judges the signature's own claims before the file is hashed, so code that could not pass anyway
// is refused early. The probe says nothing about the actual bytes, so the returned object still
// needs its own checkValidity().
StaticCode StaticCode::createWithFileThatCouldSatisfy(int fd, const std::filesystem::path& path,
                                                      const ReadLimits& limits,
                                                      std::uint32_t flagValue,
                                                      const Requirement& requirement) {
    // A copy, so that the caller's own beforeHashing stays available and can be called once the
    // probe has passed.
    ReadLimits claimsFirst = limits;
    claimsFirst.beforeHashing = [&](const SignedFile& claimed) {
        StaticCode probe;
        probe.displayPath_ = path;
        probe.file_ = claimed;
        // Taken as hashed to what it claims, the code is judged on everything else.
        if (claimed.signature) probe.file_.codeHash = claimed.signature->codeHash;
        probe.checkValidity(flagValue, requirement);
        if (limits.beforeHashing) limits.beforeHashing(claimed);
    };
    return createWithFile(fd, path, claimsFirst);
}

// Reports what the signature states without validating it. Unsigned code gives a default
// SigningInformation instead of an error, and the team and certificate are filled in only when the
// flag asks for them.
SigningInformation StaticCode::signingInformation(std::uint32_t flagValue) const {
    checkFlags(flagValue);
    SigningInformation info;
    if (!file_.signature) return info;
    const auto& sig = *file_.signature;
    info.isSigned = true;
    info.isAdhoc = sig.isAdhoc();
    info.identifier = sig.identifier;
    info.cdhash = sig.cdhash();
    if ((flagValue & flags::signingInformation) != 0) {
        info.teamIdentifier = sig.teamIdentifier;
        info.leafCertificate = sig.certificate;
    }
    return info;
}

void StaticCode::checkValidity(std::uint32_t flagValue) const {
    checkFlags(flagValue);
    const std::string where = displayPath_.string();
    using Kind = SecurityError::Kind;
    // Tested before the missing signature, so damaged code is reported as invalid even when no
    // signature could be kept.
    if (file_.damage) {
        throw SecurityError(Kind::invalidSignature, "The signature of the code at " + where +
                                                        " is damaged: " + *file_.damage);
    }
    if (!file_.signature) {
        throw SecurityError(Kind::notSigned, "The code at " + where + " is not signed at all");
    }
    const auto& sig = *file_.signature;
    // The verification below covers codeDirectory(), not the file itself; this comparison is what
    // ties the signature to the code on disk.
    if (sig.codeHash != file_.codeHash) {
        throw SecurityError(Kind::invalidSignature,
                            "The code at " + where + " was changed after it was signed");
    }
    // Ad-hoc code has no certificate to check, so it passes here. It must not carry a team or a
    // key signature, which nothing could back up.
    if (sig.isAdhoc()) {
        if (sig.teamIdentifier || sig.signature) {
            throw SecurityError(Kind::invalidSignature, "The signature of the code at " + where +
                                                            " claims a team without a certificate");
        }
        return;
    }
    // Relies on isAdhoc() having been true for a signature without a certificate.
    const auto& cert = *sig.certificate;
    if (!sig.signature || !crypto::verify(sig.codeDirectory(), *sig.signature, cert.publicKey)) {
        throw SecurityError(Kind::invalidSignature, "The signature of the code at " + where +
                                                        " was not made by its certificate's key");
    }
    // The team is a claim of the signature and has to agree with the certificate: TEAMA signed
    // under a certificate for TEAMB is refused.
    if (sig.teamIdentifier != cert.organizationalUnit) {
        throw SecurityError(Kind::invalidSignature, "The signature of the code at " + where +
                                                        " names another team than its certificate");
    }
    // Comes last, so ad-hoc code and code refused above do not need the Mac's trust anchor.
    if (!cert.isIssuedBy(macTrustAnchorKey())) {
        throw SecurityError(Kind::untrustedCertificate,
                            "The certificate \"" + cert.commonName + "\" that signed the code at " +
                                where + " was not issued by this Mac's trust anchor");
    }
}

CodeFacts StaticCode::validatedFacts() const {
    // Throws for unsigned or invalid code, which is why the signature can be dereferenced next.
    checkValidity(flags::none);
    const auto& sig = *file_.signature;
    CodeFacts facts;
    facts.identifier = sig.identifier;
    facts.teamIdentifier = sig.teamIdentifier;
    facts.cdhash = sig.cdhash();
    // For ad-hoc code the unit stays empty and the anchor false, so requirements on either are not
    // met.
    if (sig.certificate) {
        facts.leafOrganizationalUnit = sig.certificate->organizationalUnit;
        facts.anchoredAtTrustAnchor = true;  // checkValidity refuses any other chain
    }
    return facts;
}

void StaticCode::checkValidity(std::uint32_t flagValue, const Requirement& requirement) const {
    // validatedFacts() checks with flags of its own, so the caller's value has to be tested here.
    checkFlags(flagValue);
    CodeFacts facts = validatedFacts();
    if (!requirement.isSatisfiedBy(facts)) {
        throw SecurityError(SecurityError::Kind::requirementNotMet,
                            "The code at " + displayPath_.string() +
                                " does not satisfy the requirement: " + requirement.text());
    }
}

Code Code::self() {
    return Code(::getpid());
}

Code Code::forProcess(pid_t pid) {
    return Code(pid);
}

StaticCode Code::staticCode() const {
    // The process's executable link opens the very file the process runs, even when its path
    // now names another file (after an update) or nothing at all.
    std::filesystem::path link = "/proc/" + std::to_string(pid_) + "/exe";
    // Opens the link itself and not the path it names, which may lead to another file by now.
    StaticCode code = StaticCode::createWithPath(link);
    std::error_code ec;
    auto target = std::filesystem::read_symlink(link, ec);
    // Only the path shown in messages changes; the file has already been read. If the link cannot
    // be resolved, messages keep the /proc path.
    if (!ec) code.displayPath_ = target;
    return code;
}

}  // namespace tw::platform::security
