/*
 * Collects the report's inputs from the callbacks and published values, then passes them to
 * diagnosticsReport and writeDiagnosticsReport. The Downloads folder is asked for last, and
 * without one the export ends with no file. An empty callback gives its input a fallback value
 * instead of stopping the export.
 */
#include "Tidewarden/model/system/Diagnostics.hpp"

#include <exception>
#include <utility>

#include "Tidewarden/model/system/DiagnosticsReport.hpp"

namespace tw::model {

Diagnostics::Diagnostics(Dependencies dependencies) : deps_(std::move(dependencies)) {}

std::optional<std::filesystem::path> Diagnostics::exportDiagnostics() {
    DiagnosticsInputs inputs;
    inputs.appVersion = deps_.appVersion ? deps_.appVersion() : std::nullopt;
    inputs.hardwareModel = deps_.hardwareModel ? deps_.hardwareModel() : std::string();
    inputs.chip = deps_.chip;
    inputs.systemVersion = deps_.systemVersion ? deps_.systemVersion() : std::string();
    inputs.backend = deps_.backend.get();
    inputs.helperStatus = deps_.helperStatus.get();
    inputs.conflicts = deps_.conflicts.get();
    if (deps_.settings) inputs.settings = deps_.settings();
    if (deps_.snapshot) inputs.snapshot = deps_.snapshot();
    if (deps_.systemInformation) inputs.systemInformation = deps_.systemInformation();
    // Owns the connection until this function returns: inputs.smc is only a raw pointer to it and
    // is read while the report is built.
    std::shared_ptr<smc::SMCReading> freshSMC;
    if (deps_.openSMC) {
        try {
            freshSMC = deps_.openSMC();
        } catch (const std::exception&) {
            // The report goes without the raw keys.
        }
    }
    inputs.smc = freshSMC.get();
    inputs.history = deps_.history ? deps_.history() : nullptr;
    // Read once, so the history window and the time in the file name agree.
    inputs.now = deps_.now ? deps_.now() : Date{};

    std::filesystem::path folder;
    try {
        if (!deps_.downloadsFolder) return std::nullopt;
        folder = deps_.downloadsFolder();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const core::Calendar calendar = deps_.calendar ? deps_.calendar() : core::Calendar::current();
    return writeDiagnosticsReport(diagnosticsReport(inputs), folder, inputs.now, calendar);
}

}  // namespace tw::model
