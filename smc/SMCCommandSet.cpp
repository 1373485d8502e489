/*
 * Builds the key writes that pause or allow charging and switch the adapter, fitted to one Mac.
 * commands filters the charging writes of the backend's row through keepPresent, and picks the
 * adapter pair from the keys the reader reports. Nothing is sent to the SMC here; the caller
 * receives the lists.
 */
#include "smc/SMCCommandSet.hpp"

#include "smc/SMCKeys.hpp"

namespace tw::smc {

namespace {

SMCWrite write(std::string_view key, std::vector<std::uint8_t> bytes) {
    return SMCWrite{std::string(key), std::move(bytes)};
}

// The backend's row before it is fitted to a Mac.
SMCCommandSet baseRow(ChargeBackend backend) {
    switch (backend) {
        case ChargeBackend::modern:
            return SMCCommandSet{
                {write(SMCKeys::chargingSwitch, {0x01, 0x00, 0x00, 0x00})},
                {write(SMCKeys::chargingSwitch, {0x00, 0x00, 0x00, 0x00})},
                {write(SMCKeys::adapterSwitch, {0x08})},
                {write(SMCKeys::adapterSwitch, {0x00})},
            };
        // Both share one row. An Intel Mac with neither charging key ends up with empty charging
        // lists after the filtering, the case pausesWithFirmwareLimit recognises.
        case ChargeBackend::legacy:
        case ChargeBackend::intel:
            return SMCCommandSet{
                {write(SMCKeys::chargingSwitchB, {0x02}), write(SMCKeys::chargingSwitchC, {0x02})},
                {write(SMCKeys::chargingSwitchB, {0x00}), write(SMCKeys::chargingSwitchC, {0x00})},
                {write(SMCKeys::adapterSwitchI, {0x01})},
                {write(SMCKeys::adapterSwitchI, {0x00})},
            };
        case ChargeBackend::macOSLimit:
            return SMCCommandSet{
                {},
                {},
                {write(SMCKeys::adapterSwitch, {0x08})},
                {write(SMCKeys::adapterSwitch, {0x00})},
            };
        case ChargeBackend::unsupported:
            break;
    }
    return SMCCommandSet{};
}

// Keeps the order of the writes. A Mac with only one of the two legacy charging keys gets a list
// of one, and a Mac with neither gets an empty list.
std::vector<SMCWrite> keepPresent(const std::vector<SMCWrite>& writes, const SMCReading& reader) {
    std::vector<SMCWrite> kept;
    for (const SMCWrite& w : writes) {
        if (reader.hasKey(w.key)) kept.push_back(w);
    }
    return kept;
}

}  // namespace

const SMCCommandSet& SMCCommandSet::empty() {
    static const SMCCommandSet set{};
    return set;
}

SMCCommandSet SMCCommandSet::commands(ChargeBackend backend, const SMCReading& reader) {
    // This comes before the key tests, so an unsupported backend yields no adapter writes even
    // where an adapter key exists.
    if (backend == ChargeBackend::unsupported) return empty();
    const SMCCommandSet row = baseRow(backend);
    SMCCommandSet fitted;

    // Whatever the row says, the adapter is switched with the best key this Mac has.
    if (reader.hasKey(SMCKeys::adapterSwitch)) {
        fitted.disableAdapter = {write(SMCKeys::adapterSwitch, {0x08})};
        fitted.enableAdapter = {write(SMCKeys::adapterSwitch, {0x00})};
    } else {
        // The first key found wins, and the break stops the second from replacing it. Both writes
        // name the same key, so enabling reverses what disabling set.
        for (std::string_view key : {SMCKeys::adapterSwitchI, SMCKeys::adapterSwitchJ}) {
            if (reader.hasKey(key)) {
                fitted.disableAdapter = {write(key, {0x01})};
                fitted.enableAdapter = {write(key, {0x00})};
                break;
            }
        }
    }
    fitted.inhibitCharging = keepPresent(row.inhibitCharging, reader);
    fitted.allowCharging = keepPresent(row.allowCharging, reader);
    return fitted;
}

}  // namespace tw::smc
