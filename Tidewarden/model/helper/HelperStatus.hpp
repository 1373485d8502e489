#pragma once

#include <string>
#include <variant>

namespace tw::model {

// Whether the privileged helper is installed, answering, and of the version this application
// ships. Two statuses are equal when their cases and (for running and outdated) versions are.
struct HelperStatus {
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    struct NotInstalled {
        bool operator==(const NotInstalled&) const = default;
    };
    struct NotResponding {
        bool operator==(const NotResponding&) const = default;
    };
    // Just installed and not answering yet: a new helper takes a moment to start and to admit
    // this application, and until then it is not yet "not responding".
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    // The Mac itself is not running (its daemon was stopped): nothing on it runs, the helper
    // included, and installing cannot help until it is started again. `root` is where it lies.
    struct MacNotRunning {
        std::string root;
        bool operator==(const MacNotRunning&) const = default;
    };
    struct Running {
        std::string version;
        bool operator==(const Running&) const = default;
    };
    struct Outdated {
        std::string version;
        bool operator==(const Outdated&) const = default;
    };
    using Value = std::variant<Checking, NotInstalled, NotResponding, Starting, MacNotRunning,
                               Running, Outdated>;

    Value value = Checking{};

    static HelperStatus checking() { return {Checking{}}; }
    static HelperStatus notInstalled() { return {NotInstalled{}}; }
    static HelperStatus notResponding() { return {NotResponding{}}; }
    static HelperStatus starting() { return {Starting{}}; }
    static HelperStatus macNotRunning(std::string root) { return {MacNotRunning{std::move(root)}}; }
    static HelperStatus running(std::string version) { return {Running{std::move(version)}}; }
    static HelperStatus outdated(std::string version) { return {Outdated{std::move(version)}}; }

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    // What the settings page and the diagnostics report show.
    std::string text() const;

    // For a Mac that is not running: what is wrong and how to start it, in one sentence.
    static std::string macNotRunningSentence(const std::string& root);
    // The command that starts the Mac at `root`.
    static std::string macStartCommand(const std::string& root);

    bool operator==(const HelperStatus&) const = default;
};

}  // namespace tw::model
