#include "platform/xpc/PeerSignature.hpp"

#include <chrono>
#include <utility>

#include "platform/security/SecurityError.hpp"
#include "platform/security/StaticCode.hpp"

namespace tw::platform::xpc::peercheck {

namespace {

// The first letter of a sentence made lower case, for a sentence quoted within another.
std::string quoted(std::string sentence) {
    if (!sentence.empty() && sentence[0] >= 'A' && sentence[0] <= 'Z') sentence[0] += 'a' - 'A';
    return sentence;
}

Refusal unsatisfied(const std::string& why) {
    return {why, "its code does not satisfy the service's code requirement: " + quoted(why)};
}

}  // namespace

SignatureCheck::SignatureCheck(const PeerCredentials& peer,
                               const security::Requirement* requirement,
                               const PeerCheckLimits& limits, CodeVerdicts* verdicts,
                               const struct stat& exe)
    : peer_(peer),
      requirement_(requirement),
      limits_(limits),
      verdicts_(requirement ? verdicts : nullptr),
      identity_(ExecutableIdentity::of(exe)) {
    if (verdicts_) known_ = verdicts_->find(peer.uid, identity_, requirement->text());
}

std::optional<Refusal> SignatureCheck::remembered() const {
    if (known_ && known_->refusal) return unsatisfied(*known_->refusal);
    return std::nullopt;
}

std::optional<Refusal> SignatureCheck::judge(int exeFd, const std::filesystem::path& shownAs) {
    if (!requirement_ || known_) return remembered();
    std::optional<CodeVerdicts::HashTurn> turn;
    if (verdicts_) {
        if (auto taken = verdicts_->hashTurn(peer_.uid, limits_.deadline))
            turn.emplace(std::move(*taken));
        if (!turn) {
            return Refusal{"Checking the code of the process " + std::to_string(peer_.pid) +
                               " waited too long for another check of its user's code",
                           "the service is busy checking other code of its user"};
        }
        known_ = verdicts_->find(peer_.uid, identity_, requirement_->text());
        if (known_) return remembered();
    }
    std::optional<CodeVerdicts::Verdict> verdict;
    std::optional<security::StaticCode> code;
    security::ReadLimits read{limits_.maxExecutableSize, limits_.deadline, {}};
    if (turn) {
        read.beforeHashing = [&](const security::SignedFile& claimed) {
            if (!turn->spend(claimed.codeSize, std::chrono::steady_clock::now())) {
                throw security::SecurityError(
                    security::SecurityError::Kind::unreadable,
                    "The code of user " + std::to_string(peer_.uid) +
                        " hashed in the last minute leaves no room for the " +
                        std::to_string(claimed.codeSize) + " bytes at " + shownAs.string());
            }
        };
    }
    try {
        code.emplace(security::StaticCode::createWithFileThatCouldSatisfy(
            exeFd, shownAs, read, security::flags::strictValidate, *requirement_));
    } catch (const security::SecurityError& e) {
        // That it could not be read (in time, or at all) says nothing lasting of the code.
        if (e.kind() == security::SecurityError::Kind::unreadable)
            return Refusal{e.what(), "its code could not be read: " + quoted(e.what())};
        verdict = CodeVerdicts::Verdict{e.what()};
    }
    if (!verdict) {
        try {
            code->checkValidity(security::flags::strictValidate, *requirement_);
            verdict = CodeVerdicts::Verdict{};
        } catch (const security::SecurityError& e) {
            verdict = CodeVerdicts::Verdict{e.what()};
        }
    }
    // Remembered only when the file was the same from before the read to after it, and whether
    // or not the process is still there: the verdict is on the file, and a client that leaves
    // before its check ends and knocks again must not cost a read each time.
    struct stat after {};
    if (verdicts_ && ::fstat(exeFd, &after) == 0 && ExecutableIdentity::of(after) == identity_)
        verdicts_->remember(peer_.uid, identity_, requirement_->text(), *verdict);
    if (verdict->refusal) return unsatisfied(*verdict->refusal);
    return std::nullopt;
}

}  // namespace tw::platform::xpc::peercheck
