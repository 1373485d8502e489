/*
 * Builds the fixed list of Macs the simulator can play and finds them by name. For each Mac,
 * makeProfiles fills a KeyTable in the chip's byte order and hands it to appleSiliconMac or
 * intelMac, which empties it into a new profile. The battery, the adapter and, where they differ,
 * the services are then adjusted on the element just pushed. The list is built on first use and
 * shared read-only from then on.
 */
#include <utility>

#include "macsim/profiles/MacProfile.hpp"
#include "macsim/smc/SMCValueCoding.hpp"
#include "smc/SMCKeys.hpp"
#include "smc/SMCValue.hpp"

namespace tw::macsim {

namespace {

namespace keys = smc::SMCKeys;

// Builds a key table in the chip's byte order.
class KeyTable {
  public:
    // The order is fixed here for the whole table, so the chip must be the one the profile ends up
    // with: appleSiliconMac and intelMac set the chip themselves and do not compare it with the
    // table's.
    explicit KeyTable(smc::MacChip chip) : order_(smc::byteOrderFor(chip)) {}

    // Encodes the value at once, so a type that holds no number, or a size too small for it,
    // throws while the profiles are being built. For example, 1520 as "si16" is 0x05F0: bytes F0
    // 05 in little-endian order, 05 F0 in big-endian.
    KeyTable& number(std::string_view key, std::string_view type, std::uint32_t size, double value,
                     bool writable = false) {
        keys_.push_back(SMCKeyDefinition{std::string(key), std::string(type), size,
                                         encodeSMCNumber(type, size, value, order_), writable});
        return *this;
    }
    // A key that the firmware lists but that holds nothing.
    KeyTable& retired(std::string_view key, std::string_view type) {
        // Bypasses the encoder, which throws on size 0 for every type. The type is still kept,
        // because key info answers it even for an empty key.
        keys_.push_back(SMCKeyDefinition{std::string(key), std::string(type), 0, {}, false});
        return *this;
    }
    // Moves the keys out, so call it once, after the last key has been added.
    std::vector<SMCKeyDefinition> take() { return std::move(keys_); }

  private:
    smc::SMCByteOrder order_;
    std::vector<SMCKeyDefinition> keys_;
};

constexpr bool kWritable = true;

// Battery and adapter telemetry of a plugged-in Apple-silicon laptop that is charging.
void appleSiliconTelemetry(KeyTable& t) {
    // Battery current and voltage are in mA and mV, the adapter's in A and V, the units
    // SMCTelemetry later writes to the same keys. It never writes pdbr and msld, so those two keep
    // the values given here.
    t.number(keys::batteryTemperature, "flt ", 4, 30.5)
        .number(keys::brsc, "ui16", 2, 72)
        .number(keys::batteryCurrent, "si16", 2, 1520)
        .number(keys::batteryVoltage, "ui16", 2, 12650)
        .number(keys::adapterCurrent, "flt ", 4, 2.95)
        .number(keys::adapterVoltage, "flt ", 4, 20.1)
        .number(keys::systemPower, "flt ", 4, 14.25)
        .number(keys::pdbr, "flt ", 4, 9.5)
        .number(keys::msld, "ui8 ", 1, 0)
        .number(keys::acin, "flag", 1, 1);
}

// The same on Intel, where the older fixed-point types are common.
void intelTelemetry(KeyTable& t) {
    // "sp78" counts in steps of 1/256 and "fpe2" in steps of 1/4: 31.25 becomes 8000, bytes 1F 40,
    // and 3.0 becomes 12, bytes 00 0C. The encoder stores both high byte first, whatever the
    // table's order.
    t.number(keys::batteryTemperature, "sp78", 2, 31.25)
        .number(keys::brsc, "ui16", 2, 68)
        .number(keys::batteryCurrent, "si16", 2, 1480)
        .number(keys::batteryVoltage, "ui16", 2, 12510)
        .number(keys::adapterCurrent, "fpe2", 2, 3.0)
        .number(keys::adapterVoltage, "sp78", 2, 20.0)
        .number(keys::systemPower, "sp78", 2, 18.5)
        .number(keys::pdbr, "sp78", 2, 12.0)
        .number(keys::msld, "ui8 ", 1, 0)
        .number(keys::acin, "flag", 1, 1);
}

// The initialiser goes by position, so it must follow the field order of MacProfile. The 1 is
// arm64Setting, and the three empty braces leave battery, adapter and services at their defaults.
MacProfile appleSiliconMac(std::string_view name, std::string summary, std::string model,
                           KeyTable& table) {
    return MacProfile{std::string(name),
                      std::move(summary),
                      smc::MacChip::appleSilicon,
                      std::move(model),
                      1,
                      table.take(),
                      {},
                      {},
                      {}};
}

// Unlike on Apple silicon, arm64Setting is the caller's choice: nullopt means the setting does not
// exist, 0 that it exists and reads 0.
MacProfile intelMac(std::string_view name, std::string summary, std::string model,
                    std::optional<std::int32_t> arm64Setting, KeyTable& table) {
    return MacProfile{std::string(name),
                      std::move(summary),
                      smc::MacChip::intel,
                      std::move(model),
                      arm64Setting,
                      table.take(),
                      {},
                      {},
                      {}};
}

// Sizes a profile's battery and adapter.
MacProfile& withPower(MacProfile& profile, int designmAh, int adapterWatts,
                      std::string adapterName) {
    // Changes the profile in place and returns the same reference, so that asIntel can wrap the
    // call. The other fields keep their defaults: 8579 mAh at the default 97 percent health is a
    // full charge of about 8322 mAh.
    profile.battery.designCapacitymAh = designmAh;
    profile.adapter.watts = adapterWatts;
    profile.adapter.name = std::move(adapterName);
    return profile;
}

// Intel Macs list capacities in mAh without the raw figures, report no maximum capacity in the
// system report, have no smart-charge client and know only low power mode.
MacProfile& asIntel(MacProfile& profile) {
    // Touches no field that withPower sets, so the two can run in either order.
    profile.battery.cellsInSeries = 4;
    profile.battery.cycleCount = 486;
    profile.battery.healthPercent = 88.0;
    profile.battery.serial = "D86934500RHGFPFAR";
    profile.adapter.firmware = "01070051";
    profile.services.registryHasRawCapacities = false;
    profile.services.reportsMaximumCapacity = false;
    profile.services.smartChargeClient = SmartChargeClient::missing;
    profile.services.powerModes = PowerModeSupport::lowPowerOnly;
    return profile;
}

// Each block has its own table, so no key carries over from one Mac to the next. The first profile
// pushed is the default, so the order of the blocks matters.
std::vector<MacProfile> makeProfiles() {
    std::vector<MacProfile> all;
    const auto apple = smc::MacChip::appleSilicon;
    const auto intel = smc::MacChip::intel;
    {
        KeyTable t(apple);
        // Switches start at 0, which SimulatedSMC::switchState reads as charging allowed and
        // adapter in use.
        t.number(keys::chargingSwitch, "ui32", 4, 0, kWritable)
            .number(keys::adapterSwitch, "hex_", 1, 0, kWritable)
            .number(keys::magSafeLED, "ui8 ", 1, 0, kWritable);
        appleSiliconTelemetry(t);
        all.push_back(appleSiliconMac(
            profiles::appleSilicon,
            "Apple silicon laptop with the charging switch CHTE, the adapter switch CHIE and the "
            "MagSafe light",
            "Mac15,7", t));
        // back() refers to the element just pushed, and the next push_back may move it, so adjust
        // a profile before adding another.
        withPower(all.back(), 8579, 140, "140W USB-C Power Adapter");
    }
    {
        KeyTable t(apple);
        // Two keys act as one charging switch here: switchState reports charging as inhibited when
        // either holds a byte that is not zero.
        t.number(keys::chargingSwitchB, "hex_", 1, 0, kWritable)
            .number(keys::chargingSwitchC, "hex_", 1, 0, kWritable)
            .number(keys::adapterSwitchI, "ui8 ", 1, 0, kWritable)
            .number(keys::adapterSwitchJ, "ui8 ", 1, 0, kWritable)
            .number(keys::magSafeLED, "ui8 ", 1, 0, kWritable);
        appleSiliconTelemetry(t);
        all.push_back(appleSiliconMac(
            profiles::appleSiliconLegacy,
            "Apple silicon laptop on older firmware: charging switches CH0B/CH0C, adapter "
            "switches CH0I/CH0J, MagSafe light",
            "MacBookPro18,3", t));
        withPower(all.back(), 6249, 96, "96W USB-C Power Adapter");
    }
    {
        KeyTable t(apple);
        // These keys are found and answer key info with size 0, so a client must look at the size
        // and not only at whether the key exists. Having no bytes, they never count as switched
        // on.
        t.retired(keys::chargingSwitch, "ui32")
            .retired(keys::chargingSwitchB, "hex_")
            .retired(keys::chargingSwitchC, "hex_")
            .retired(keys::adapterSwitchI, "ui8 ")
            .retired(keys::adapterSwitchJ, "ui8 ")
            .number(keys::adapterSwitch, "hex_", 1, 0, kWritable)
            .number(keys::magSafeLED, "ui8 ", 1, 0, kWritable);
        appleSiliconTelemetry(t);
        all.push_back(appleSiliconMac(
            profiles::macOSLimit,
            "Apple silicon laptop on recent firmware: the charging keys are empty, only the "
            "adapter switch CHIE works; charging is limited through macOS",
            "Mac16,1", t));
        withPower(all.back(), 6075, 70, "70W USB-C Power Adapter");
    }
    {
        KeyTable t(intel);
        // The limit starts at 100 (byte 0x64), not at 0 like the switches, because it is a
        // percentage and lowering it is what pauses charging.
        t.number(keys::firmwareChargeLimit, "ui8 ", 1, 100, kWritable)
            .number(keys::chargingSwitchB, "hex_", 1, 0, kWritable)
            .number(keys::chargingSwitchC, "hex_", 1, 0, kWritable)
            .number(keys::adapterSwitchI, "ui8 ", 1, 0, kWritable)
            .number(keys::magSafeLED, "ui8 ", 1, 0, kWritable);
        intelTelemetry(t);
        all.push_back(intelMac(profiles::intel,
                               "Intel laptop with the firmware limit BCLM, charging switches "
                               "CH0B/CH0C, adapter switch CH0I and the MagSafe light",
                               "MacBookPro16,1", std::nullopt, t));
        asIntel(withPower(all.back(), 8790, 96, "96W USB-C Power Adapter"));
    }
    {
        KeyTable t(intel);
        // With no charging or adapter switch in the table, switchState reports both as off
        // whatever the limit says; the limit shows only in its bclm field.
        t.number(keys::firmwareChargeLimit, "ui8 ", 1, 100, kWritable)
            .number(keys::magSafeLED, "ui8 ", 1, 0, kWritable);
        intelTelemetry(t);
        all.push_back(intelMac(profiles::intelFirmwareLimit,
                               "Intel laptop with only the firmware limit BCLM: charging pauses "
                               "by lowering the limit; no adapter switch",
                               "MacBookPro15,1", 0, t));
        asIntel(withPower(all.back(), 6669, 87, "87W USB-C Power Adapter"));
    }
    {
        KeyTable t(apple);
        // Without the light's key, switchState leaves led empty, which differs from a light whose
        // byte is 0.
        t.number(keys::chargingSwitch, "ui32", 4, 0, kWritable)
            .number(keys::adapterSwitch, "hex_", 1, 0, kWritable);
        appleSiliconTelemetry(t);
        all.push_back(appleSiliconMac(
            profiles::noLight,
            "Apple silicon laptop with CHTE and CHIE but no MagSafe light (ACLC absent)", "Mac14,7",
            t));
        withPower(all.back(), 4382, 67, "67W USB-C Power Adapter");
    }
    {
        KeyTable t(apple);
        // None of the telemetry keys is writable, so a write to any of them is refused.
        appleSiliconTelemetry(t);
        all.push_back(appleSiliconMac(
            profiles::unsupported,
            "A Mac whose SMC has no charging or adapter switch: battery telemetry only",
            "MacBookPro17,1", t));
        withPower(all.back(), 4382, 61, "61W USB-C Power Adapter");
        // The defaults are a supported client and full power modes, so both must be overridden for
        // this Mac.
        all.back().services.smartChargeClient = SmartChargeClient::missing;
        all.back().services.powerModes = PowerModeSupport::noHighPower;
    }
    return all;
}

}  // namespace

const std::vector<MacProfile>& builtinProfiles() {
    // Initialisation of a local static is thread-safe. If building throws, the next call tries
    // again.
    static const std::vector<MacProfile> all = makeProfiles();
    return all;
}

std::optional<MacProfile> findProfile(std::string_view name) {
    for (const MacProfile& profile : builtinProfiles()) {
        // The match is exact and case-sensitive. The caller gets a copy it can change without
        // touching the shared list.
        if (profile.name == name) return profile;
    }
    return std::nullopt;
}

}  // namespace tw::macsim
