/*
 * Binds the layout procedures to the attached acceptor's variant and keeps EepromLength in step
 * with the length they report. FitRecordToAcceptor runs once a unit answers and decides whether
 * CurrentRecord stays, becomes that unit's defaults, or is marked as another model's.
 */
#include "app/config/program_state.h"

namespace kovrin {

namespace {

CodecResult KeepLength(ProgramState& state, CodecResult result)
{
    // A zero length leaves the last known EepromLength in place.
    if (result.length != 0)
        state.EepromLength = result.length;
    return result;
}

}  // namespace

CodecResult ProgramState::DecodeEepromImage(EepromRecord& record, const EepromImage& image, int32_t PartialDecode)
{
    return KeepLength(*this, kovrin::DecodeEepromImage(record, image, PartialDecode, AcceptorVariant));
}

CodecResult ProgramState::LoadEepromDefaults(EepromRecord& record)
{
    return KeepLength(*this, kovrin::LoadEepromDefaults(record, AcceptorVariant));
}

void ProgramState::LoadUnitDefaults()
{
    CurrentRecord = EepromRecord{};
    LoadEepromDefaults(CurrentRecord);
    CurrentRecord.VariantCode = AcceptorVariant;
}

bool ProgramState::FitRecordToAcceptor()
{
    if (ConfigSource == ConfigOfAnotherModel || CurrentRecord.VariantCode == AcceptorVariant)
        return false;
    // Variant 0 with start-up defaults belongs to no unit, so it is replaced by the answering
    // unit's own defaults and is not given up.
    if (CurrentRecord.VariantCode == 0 && ConfigSource == ConfigFromDefaults) {
        LoadUnitDefaults();
        return false;
    }
    ConfigSource = ConfigOfAnotherModel;
    return true;
}

}  // namespace kovrin
