/*
 * Holds every configuration field as a named member of one editable record, which the eeprom_map
 * tables copy to and from image offsets. ConfigSourceCode tells where the current record came
 * from.
 */
#pragma once
// The acceptor's configuration memory and the record it is edited in.

#include <array>
#include <cstdint>
#include <string>

#include "app/core/eeprom_image.h"

namespace kovrin {

struct EepromRecord {
    uint8_t HeaderByte = 0;
    uint8_t InterfaceType = 0;
    std::array<uint8_t, 3> SecurityMask{};
    std::array<uint8_t, 3> ChannelEnableMask{};
    uint8_t PulsesPerUnit = 0;
    std::array<uint8_t, 2> IsoCode{};
    // Held as int32_t like the other wide fields, so an out-of-range value typed in stays in the
    // record until the layout check refuses it.
    int32_t ScalingFactor = 0;
    uint8_t DecimalPlaces = 0;
    uint8_t OptionFlags = 0;
    uint8_t SignalFlags = 0;
    std::array<int32_t, 24> ChannelPulseAssignment{};
    std::array<uint8_t, 24> ChannelVendAssignment{};
    std::array<uint8_t, 16> MdbChannelValue{};
    int32_t Word80 = 0;
    uint8_t PulseOnTime = 0;
    uint8_t PulseOffTime = 0;
    uint8_t EscrowTime = 0;
    uint8_t Byte107 = 0;
    uint8_t CcTalkAddress = 0;
    std::array<uint8_t, 3> CcTalkEncryptionCode{};
    std::array<uint8_t, 3> CcTalkSerialNumber{};
    uint8_t CcTalkFlag = 0;
    std::array<uint8_t, 15> Block116{};
    uint8_t Byte131 = 0;
    std::array<uint8_t, 11> SerialNumber{};
    // 30 elements are kept here; layout 5 maps the first 20.
    std::array<uint8_t, 30> AuditCounters{};
    std::array<uint8_t, 13> Block163{};
    std::array<uint8_t, 6> Block176{};
    std::array<uint8_t, 6> Block182{};
    std::array<uint8_t, 6> Block188{};
    std::array<uint8_t, 7> Block194{};
    std::array<uint8_t, 7> Block201{};
    std::array<uint8_t, 18> Block208{};
    std::array<uint8_t, 18> Block220{};
    std::array<uint8_t, 10> ExtraBytes{};
    uint8_t ExtraByte = 0;
    std::array<uint8_t, 6> Bytes232{};
    std::array<uint8_t, 6> Block238{};
    std::array<uint8_t, 6> Block244{};
    uint8_t Byte250 = 0;
    uint8_t SetupRevision = 0;
    uint8_t VariantCode = 0;
    uint8_t CalibrationRevision = 0;
    int32_t EndWord = 0;
    // Layout 6 maps the first 38 elements, while its defaults fill all 128.
    std::array<uint8_t, 128> ExtendedBlock{};
    std::array<uint8_t, 128> SpareBlock{};

    // Compares every member, arrays element by element, including members that no layout maps.
    bool operator==(const EepromRecord&) const = default;
};

// Where CurrentRecord came from.
enum ConfigSourceCode : int32_t {
    ConfigFromDefaults = 0,
    ConfigFromFile = 1,
    ConfigFromFactory = 2,
    ConfigFromAcceptor = 3,
    // The record is another variant's, kept only to be shown: the attached unit's is still to be read.
    ConfigOfAnotherModel = 4,
};

}  // namespace kovrin
