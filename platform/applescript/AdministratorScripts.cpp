/*
 * Runs an administrator shell script by parsing its source, asking for a password and sending both
 * to the Mac, again for each refused password until the tries run out. Each try gets a detached
 * thread that blocks in exchange() and resolves a Completion, which the run() coroutine awaits.
 * The resulting Attempt tells run() whether to ask again or to finish.
 */
#include "platform/applescript/AdministratorScripts.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/async/Completion.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/mac/Protocol.hpp"

namespace tw::platform::applescript {

namespace proto = mac::protocol;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

// What the Mac said about one password.
struct Attempt {
    // False makes run() ask for another password; true ends it with whatever `error` holds.
    bool authorized = false;
    std::optional<ScriptError> error;
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Hands script and password to the Mac and, when it takes the password, waits for the script.
// Runs on a thread of its own.
Attempt exchange(mac::Transport& transport, const std::string& script,
                 const std::string& password) {
    OrderedJson started =
        mac::callChecked(transport, {{std::string(proto::kOp), std::string(proto::op::adminRun)},
                                     {"script", script},
                                     {"password", password}});
    // A reply without the field counts as a refusal too, and no job is polled for it.
    if (!started.value("authorized", false)) return {};
    auto job = started.at("job").get<std::int64_t>();
    for (;;) {
        OrderedJson reply = mac::callChecked(
            transport,
            {{std::string(proto::kOp), std::string(proto::op::adminResult)}, {"job", job}});
        if (reply.value("done", false)) {
            // A finished job that reports no status is taken as failed, because the default is 1.
            int status = reply.value("status", 1);
            if (status == 0) return {true, std::nullopt};
            std::string message = trimmed(reply.value("stderr", std::string()));
            // With status 3 and a stderr of just "\n", trimming leaves nothing and the user sees
            // "The script ended with status 3."
            if (message.empty())
                message = "The script ended with status " + std::to_string(status) + ".";
            return {true, ScriptError{status, message}};
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

AdministratorScriptRunner::AdministratorScriptRunner(PasswordPrompt& prompt,
                                                     std::shared_ptr<mac::Transport> transport)
    : prompt_(prompt), transport_(std::move(transport)) {}

async::Task<std::optional<ScriptError>> AdministratorScriptRunner::run(std::string source) {
    auto parsed = parseAdministratorShellScript(source);
    if (!parsed) {
        co_return ScriptError{
            kSyntaxError,
            "Only a shell script with administrator privileges can be run on this Mac."};
    }
    // Checked before the prompt, so the user is not asked for a password that has nowhere to go. A
    // transport given to the constructor skips the check.
    if (!transport_ && !macRoot()) {
        co_return ScriptError{kNotAuthorized, "There is no simulated Mac to run the script on."};
    }
    auto transport = transport_ ? transport_ : std::make_shared<mac::SocketTransport>();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto password = co_await prompt_.askPassword(parsed->prompt, attempt);
        if (!password) co_return ScriptError{kUserCancelled, "User canceled."};
        async::Completion<Attempt> outcome;
        // The detached thread holds its own copies of the strings and a share of the transport, so
        // it does not depend on this coroutine's frame staying alive.
        std::thread([outcome, transport, script = parsed->script,
                     password = std::move(*password)]() mutable {
            try {
                outcome.resolve(exchange(*transport, script, password));
            } catch (const std::exception& e) {
                // An exception leaving the thread would terminate the process, and an unresolved
                // outcome would keep run() waiting. `authorized` is true here so that a failed
                // exchange ends the run instead of costing another password try.
                outcome.resolve(Attempt{true, ScriptError{kNotAuthorized, e.what()}});
            }
        }).detach();
        Attempt result = co_await outcome;
        if (result.authorized) co_return result.error;
    }
    co_return ScriptError{kNotAuthorized,
                          "The administrator password was wrong three times, so nothing was run."};
}

}  // namespace tw::platform::applescript
