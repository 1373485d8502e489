/*
 * Walks one simulated Mac through the smc layer and prints each stage as text. Demo holds the Mac
 * and keeps it installed while run() opens an SMCConnection, derives the backend and its commands
 * from it, lists the keys and then plays the writes. Commands go out through the connection, while
 * the before and after states are read from the simulator itself, so the printed change is the
 * effect of a write and not an echo of it. An SMCError ends the walk and becomes the exit status
 * in runDemo.
 */
#include "macsim/cli/Demo.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "macsim/SimulatedMac.hpp"
#include "platform/security/Crypto.hpp"
#include "shared/MagSafeLEDMode.hpp"
#include "smc/ChargeBackend.hpp"
#include "smc/MacChip.hpp"
#include "smc/SMCCommandSet.hpp"
#include "smc/SMCConnection.hpp"
#include "smc/SMCError.hpp"
#include "smc/SMCKeys.hpp"

namespace tw::macsim::cli {

namespace {

namespace keys = smc::SMCKeys;

// What each key means, for people reading the demo.
std::string_view meaning(std::string_view key) {
    struct Label {
        std::string_view key;
        std::string_view text;
    };
    static constexpr Label kLabels[] = {
        {keys::chargingSwitch, "charging switch"},
        {keys::adapterSwitch, "adapter switch"},
        {keys::chargingSwitchB, "charging switch B"},
        {keys::chargingSwitchC, "charging switch C"},
        {keys::adapterSwitchI, "adapter switch I"},
        {keys::adapterSwitchJ, "adapter switch J"},
        {keys::firmwareChargeLimit, "firmware charge limit, %"},
        {keys::magSafeLED, "MagSafe light"},
        {keys::batteryTemperature, "battery temperature, °C"},
        {keys::batteryCurrent, "battery current, mA"},
        {keys::batteryVoltage, "battery voltage, mV"},
        {keys::adapterCurrent, "adapter current, A"},
        {keys::adapterVoltage, "adapter voltage, V"},
        {keys::systemPower, "system power, W"},
    };
    for (const Label& label : kLabels) {
        if (label.key == key) return label.text;
    }
    // A key without a label is not an error: showKeys prints its row without a description.
    return "";
}

// Numbers never depend on the process locale: at most two decimals, trailing zeros dropped.
std::string number(double value) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 2);
    // Fixed notation writes out each integer digit, so a value such as 1e300 does not fit in 64
    // characters and shows as "?".
    if (ec != std::errc()) return "?";
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    while (text.ends_with('0')) text.remove_suffix(1);
    // The zeros go first and the point stops them, so 12.50 becomes "12.5" and 100.00 becomes
    // "100." and then "100", keeping the zeros of the integer part.
    if (text.ends_with('.')) text.remove_suffix(1);
    // A small negative value such as -0.001 rounds to "-0.00" and is stripped to "-0"; the sign
    // would mean nothing to a reader.
    if (text == "-0") text = "0";
    return std::string(text);
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    return platform::security::crypto::toHex(bytes, platform::security::crypto::HexCase::upper,
                                             " ");
}

std::string yesNo(bool value) {
    return value ? "yes" : "no";
}

// Joins the writes in the order toggle() sends them. An empty list means the backend has no such
// command, the same test run() uses to skip a toggle.
std::string describe(const std::vector<smc::SMCWrite>& writes) {
    if (writes.empty()) return "(not available)";
    std::string text;
    for (const smc::SMCWrite& write : writes) {
        if (!text.empty()) text += ", then ";
        text += write.key + " " + hex(write.bytes);
    }
    return text;
}

// A byte without a named mode is shown as its number, so an unexpected light state stays visible.
std::string light(std::optional<std::uint8_t> raw) {
    if (!raw) return "absent";
    const auto mode = shared::kMagSafeLEDModeNames.fromUnderlying(*raw);
    return mode ? std::string(shared::caseName(*mode)) : "byte " + std::to_string(*raw);
}

// Text already at the width or beyond is returned whole: a long value pushes its row's later
// columns right and is not cut.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

class Demo {
  public:
    // installation_ is set by its default initializer, so the Mac is already installed when run()
    // starts.
    Demo(const MacProfile& profile, std::ostream& out) : mac_(profile), out_(out) {}

    void run() {
        const MacProfile& profile = mac_.profile();
        out_ << "Simulated Mac: " << profile.name << " (" << profile.model << ")\n"
             << "  " << profile.summary << "\n\n";

        const smc::MacChip chip = smc::currentMacChip();
        out_ << "Chip: " << smc::rawValue(chip) << " (hw.optional.arm64 "
             << (profile.arm64Setting ? "= " + std::to_string(*profile.arm64Setting)
                                      : std::string("absent"))
             << ")\n";

        // Local to run(), so the connection is gone before the members that keep the Mac installed
        // are destroyed.
        smc::SMCConnection connection;
        out_ << "SMC: opened AppleSMC, " << connection.allKeys().size() << " keys\n\n";

        // The three calls build on each other: the backend found here selects the commands and
        // decides whether the firmware limit serves as the pause.
        const smc::ChargeBackend backend = smc::detectChargeBackend(connection, chip);
        const smc::SMCCommandSet commands = smc::SMCCommandSet::commands(backend, connection);
        const bool firmwareLimit = smc::pausesWithFirmwareLimit(connection, backend);
        out_ << "Charge backend: " << smc::rawValue(backend) << "\n"
             << "  inhibit charging: " << describe(commands.inhibitCharging) << "\n"
             << "  allow charging:   " << describe(commands.allowCharging) << "\n"
             << "  disable adapter:  " << describe(commands.disableAdapter) << "\n"
             << "  enable adapter:   " << describe(commands.enableAdapter) << "\n"
             << "  pauses with the firmware limit: " << yesNo(firmwareLimit) << "\n"
             << "  adapter switch: " << yesNo(smc::supportsAdapterSwitch(connection, backend))
             << "\n";
        const bool hasLight = connection.hasKey(keys::magSafeLED);
        out_ << "MagSafe light: "
             << (hasLight ? "present (" + light(mac_.smc().switchState().led) + ")" : "absent")
             << "\n\n";

        showKeys(connection);
        out_ << "\n";

        // A direct charging switch is preferred; the firmware limit is tried only when there are
        // no inhibit writes. The last two branches write nothing and just say why. The adapter is
        // handled separately below, so a Mac may show both changes.
        if (!commands.inhibitCharging.empty()) {
            toggle(
                connection, "Pausing charging", commands.inhibitCharging, "Allowing charging again",
                commands.allowCharging,
                [](const SimulatedSMC::SwitchState& s) { return s.chargingInhibited; },
                "charging inhibited");
        } else if (firmwareLimit) {
            lowerFirmwareLimit(connection);
        } else if (backend == smc::ChargeBackend::macOSLimit) {
            out_ << "No charging switch: charging is limited through macOS's own charge limit.\n";
        } else {
            out_ << "This Mac offers no way to pause charging.\n";
        }
        if (!commands.disableAdapter.empty()) {
            toggle(
                connection, "Switching the adapter off", commands.disableAdapter,
                "Switching the adapter on again", commands.enableAdapter,
                [](const SimulatedSMC::SwitchState& s) { return s.adapterDisabled; },
                "adapter disabled");
        }
    }

  private:
    void showKeys(const smc::SMCConnection& connection) {
        out_ << "Keys:\n";
        for (std::string_view key : keys::all) {
            out_ << "  " << key << "  ";
            smc::SMCConnection::KeyInfo info;
            // Only the lookup is guarded: a key this Mac lacks is an expected result and gets an
            // "absent" row. A failure in the read further down leaves the method and ends the
            // demo.
            try {
                info = connection.keyInfo(key);
            } catch (const smc::SMCError&) {
                out_ << "absent\n";
                continue;
            }
            // A key can exist and hold no bytes; it is reported from its info alone, without a
            // read or a decode.
            if (info.size == 0) {
                out_ << info.type << "  empty (size 0)\n";
                continue;
            }
            const smc::SMCValue value = connection.read(key);
            const auto numeric = value.numericValue();
            // Twelve characters fit four bytes, as "AA BB CC DD" takes eleven. The numeric column
            // holds at least "-", so trimming the trailing spaces of an unlabelled row stops there
            // at the latest.
            std::string line = value.dataType + "  " + padded(hex(value.bytes), 12) + "  " +
                               padded(numeric ? number(*numeric) : "-", 8) + "  " +
                               std::string(meaning(key));
            while (line.back() == ' ') line.pop_back();
            out_ << line << "\n";
        }
    }

    // Plays the on writes and then the off writes in the same way. The caller's flag picks the one
    // switch to report, so charging and the adapter share this code.
    template <typename Flag>
    void toggle(smc::SMCConnection& connection, std::string_view on,
                const std::vector<smc::SMCWrite>& onWrites, std::string_view off,
                const std::vector<smc::SMCWrite>& offWrites, Flag flag, std::string_view name) {
        // The pairs carry pointers so that the write lists are not copied into the initializer
        // list.
        for (const auto& [title, writes] : {std::pair{on, &onWrites}, std::pair{off, &offWrites}}) {
            // Sampled afresh in each pass, before its writes: a working switch reads "no -> yes"
            // in the first pass and "yes -> no" in the second.
            const bool before = flag(mac_.smc().switchState());
            out_ << title << ":\n";
            for (const smc::SMCWrite& write : *writes) {
                connection.write(write.key, write.bytes);
                out_ << "  wrote " << write.key << " " << hex(write.bytes) << "\n";
            }
            out_ << "  " << name << ": " << yesNo(before) << " -> "
                 << yesNo(flag(mac_.smc().switchState())) << "\n";
        }
    }

    // Stands in for toggle() on Macs that pause through a percentage: the limit is lowered, then
    // the value found at the start is written back.
    void lowerFirmwareLimit(smc::SMCConnection& connection) {
        // Without a stored limit, 100 counts as the starting point and is also what gets written
        // at the end.
        const auto before = mac_.smc().switchState().bclm.value_or(100);
        const std::uint8_t limit = 80;
        out_ << "Pausing charging by lowering the firmware limit:\n";
        connection.write(keys::firmwareChargeLimit, std::vector<std::uint8_t>{limit});
        // The byte is printed in both forms, 80 as hex 50. The int casts matter because a uint8_t
        // sent to a stream prints as a character.
        out_ << "  wrote BCLM " << hex({limit}) << " (" << int(limit) << " %)\n"
             << "  firmware limit: " << int(before) << " -> "
             << int(mac_.smc().switchState().bclm.value_or(0)) << "\n"
             << "Restoring the firmware limit:\n";
        connection.write(keys::firmwareChargeLimit, std::vector<std::uint8_t>{before});
        out_ << "  wrote BCLM " << hex({before}) << " (" << int(before) << " %)\n"
             << "  firmware limit: " << int(limit) << " -> "
             << int(mac_.smc().switchState().bclm.value_or(0)) << "\n";
    }

    SimulatedMac mac_;
    // Must stay below mac_: members are initialized in declaration order and this one calls
    // mac_.install(). Destruction runs in reverse, so the installation ends while the Mac still
    // exists.
    SimulatedMac::Installation installation_ = mac_.install();
    std::ostream& out_;
};

}  // namespace

int runDemo(const MacProfile& profile, std::ostream& out, std::ostream& err) {
    try {
        // The Demo is a temporary, so the Mac is uninstalled before this function returns, and
        // also before the handler below runs.
        Demo(profile, out).run();
        return 0;
    } catch (const smc::SMCError& error) {
        // Pushes out the steps already printed, so that they come before the error message when
        // both streams share a terminal. Exceptions other than SMCError pass on to the caller.
        out.flush();
        err << "SMC failure: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace tw::macsim::cli
