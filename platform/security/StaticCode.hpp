#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/security/Certificate.hpp"
#include "platform/security/CodeSignature.hpp"
#include "platform/security/Requirement.hpp"

namespace tw::platform::security {

// Flags of signing-information and validation calls, with their platform values.
namespace flags {
inline constexpr std::uint32_t none = 0;
// Validate every architecture of a universal file. Our executables have one, so this asks
// nothing more than the default.
inline constexpr std::uint32_t checkAllArchitectures = 1;
// Include the team identifier and the certificate in the signing information.
inline constexpr std::uint32_t signingInformation = 2;
// Strict validation. Our signatures are always checked strictly, so this asks nothing more.
inline constexpr std::uint32_t strictValidate = 16;
}  // namespace flags

// What a signature says about its code.
struct SigningInformation {
    bool isSigned = false;
    bool isAdhoc = false;
    std::optional<std::string> identifier;
    std::optional<std::string> cdhash;
    // Only with flags::signingInformation, and only for a developer signature.
    std::optional<std::string> teamIdentifier;
    std::optional<Certificate> leafCertificate;

    bool operator==(const SigningInformation&) const = default;
};

// Code on disk, as read when the object is made (later changes to the file do not show).
class StaticCode {
  public:
    // Throws SecurityError(unreadable).
    static StaticCode createWithPath(const std::filesystem::path& path);
    // The code in an open file, shown as `path`, read within `limits`.
    static StaticCode createWithFile(int fd, const std::filesystem::path& path,
                                     const ReadLimits& limits);
    // The same for code that someone else chose: before its code is hashed, what its trailer
    // claims must pass checkValidity(flags, requirement) as far as it can without the hash (a
    // file with no signature, or one signed by another team, is refused from its trailer); then
    // `beforeHashing` runs, if given. Throws the SecurityError checkValidity would.
    static StaticCode createWithFileThatCouldSatisfy(int fd, const std::filesystem::path& path,
                                                     const ReadLimits& limits, std::uint32_t flags,
                                                     const Requirement& requirement);

    const std::filesystem::path& path() const { return displayPath_; }

    // What the signature claims, without checking it. Throws SecurityError(invalidFlags).
    SigningInformation signingInformation(std::uint32_t flags = flags::none) const;

    // Checks the signature: present, undamaged, covering the code as it is now, made by a
    // developer certificate that the simulated Mac's trust anchor issued (or ad hoc); then, when
    // one is given, that the code satisfies the requirement. Throws SecurityError.
    void checkValidity(std::uint32_t flags) const;
    void checkValidity(std::uint32_t flags, const Requirement& requirement) const;

    // The facts a requirement is judged on; checks validity first.
    CodeFacts validatedFacts() const;

  private:
    friend class Code;
    StaticCode() = default;
    std::filesystem::path displayPath_;
    SignedFile file_;
};

// Running code.
class Code {
  public:
    // This process.
    static Code self();
    // Another process, by its id: its executable as the kernel has it, even if the file has
    // since been replaced or removed.
    static Code forProcess(pid_t pid);

    pid_t processIdentifier() const { return pid_; }

    // The code on disk this process runs. Throws SecurityError(unreadable).
    StaticCode staticCode() const;

  private:
    explicit Code(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

}  // namespace tw::platform::security
