#include "app/programmer/programmer.h"

#include "app/config/eeprom_map.h"
#include "app/config/screen_values.h"
#include "app/core/acceptor_variants.h"
#include "app/core/date_stamp.h"

namespace kovrin {

// ---- the acceptor on the serial link

void SerialProgrammer::Connect(int16_t comPort)
{
    comPort_ = comPort;
    const bool opened = OpenAtNormalSpeed();
    // Also after a failure, so the poll timer keeps trying the port.
    session_.StartPolling();
    if (!opened)
        host_.PortNotOpened();
}

bool SerialProgrammer::OpenAtNormalSpeed()
{
    host_.ShowDisconnected();
    if (!session_.OpenPort(comPort_, false))
        return false;
    host_.PortOpened();
    return true;
}

void SerialProgrammer::TakeLink()
{
    host_.EnableButtons(false);
    session_.StopPolling();
    session_.Wait(ReceiveWaitMs);
    // Reopening the port ends whatever exchange was under way: a write waiting for the unit's
    // counters sends nothing.
    host_.PortReopening();
    session_.CancelPendingWrite();
    session_.ClosePort();
    if (!OpenAtNormalSpeed())
        host_.PortNotOpened();
}

void SerialProgrammer::ReadConfiguration(const KduConfigTarget&, uint8_t acceptorVariant, const EepromRecord&)
{
    if (const std::string refusal = NoLayoutText(acceptorVariant); !refusal.empty()) {
        host_.Message(refusal);
        return;
    }
    TakeLink();
    session_.ReadConfiguration();  // polling comes back if the acceptor does not answer
}

std::string SerialProgrammer::RecordRefusal(uint8_t recordVariant, uint8_t acceptorVariant) const
{
    // Bytes of one layout would land in the wrong places of the other.
    if (LayoutOfVariant(recordVariant) != LayoutOfVariant(acceptorVariant))
        return "The configuration being edited is for another kind of acceptor than the one attached; "
               "nothing was sent.";
    return {};
}

void SerialProgrammer::BeginConfigurationWrite()
{
    TakeLink();  // no poll between the write and its answer
}

void SerialProgrammer::AbandonConfigurationWrite()
{
    session_.RestartPolling();
}

void SerialProgrammer::WriteConfiguration(const EepromRecord& record, const KduConfigTarget&)
{
    EepromImage image{};
    const CodecResult encoded = EncodeEepromImage(record, image);
    // The record's own layout decides how many bytes go, never a length left by another acceptor.
    const int16_t length = EepromLengthOf(record);
    if (!encoded || length == 0) {
        host_.Message((encoded ? NoLayoutText(record.VariantCode) : encoded.message) + "\nNothing was sent.");
        host_.EnableButtons(true);
        session_.RestartPolling();
        return;
    }
    session_.WriteConfiguration(image, length, LayoutOfVariant(record.VariantCode));
}

void SerialProgrammer::WriteFirmware(const FirmwareImage& image, bool sameVariant)
{
    session_.StopPolling();
    session_.Wait(PortCloseWaitMs);
    host_.UpdateStarting();
    session_.ExpectHeaderlessReply();
    session_.StartUpdate(image, sameVariant);
    host_.OpenPortFlashSpeed();
    if (!session_.State().FlashMode) {
        session_.AbandonUpdate();  // nothing is waited for any more
        host_.UpdateDidNotStart();
        session_.RestartPolling();
        return;
    }
    host_.UpdateUnderWay();
}

// ---- the programming module

void ModuleProgrammer::Connect(int16_t)
{
    link_.StopPolling();
    host_.ShowModulePanel();
    if (!host_.StartLibrary())
        host_.Message("Failed to initialise");
    // The port is given up for the module: the next serial connection starts at the normal speed.
    link_.LeaveBootLoaderSpeed();
}

void ModuleProgrammer::ReadConfiguration(const KduConfigTarget& target, uint8_t acceptorVariant,
                                         const EepromRecord& current)
{
    module_.RefreshConfigurationFromKdu(target, acceptorVariant, current);
}

void ModuleProgrammer::WriteConfiguration(const EepromRecord& record, const KduConfigTarget& target)
{
    const std::optional<UsbDevice> unit = unit_;
    unit_.reset();
    if (const int16_t length = module_.DownloadConfigurationToKdu(record, target, unit))
        state_.EepromLength = length;
}

Programmer::ImageUse ModuleProgrammer::UseOfLoadedImage(uint8_t imageVariant) const
{
    return VariantRow(imageVariant).ModuleFirmwareId != 0 ? ImageUse::Ready : ImageUse::Unusable;
}

std::string ModuleProgrammer::FirmwareRefusal(const FirmwareImage& image) const
{
    const size_t revisionShown = image.ImageVariant != 0 ? image.revision.size() : 0;
    return revisionShown != 4 ? "Bad Firmware revision" : std::string();
}

void ModuleProgrammer::WriteFirmware(const FirmwareImage& image, bool)
{
    if (const uint32_t id = VariantRow(image.ImageVariant).ModuleFirmwareId; id != 0)
        module_.DownloadFirmwareToKdu(id, image, LocalTimeNow());
}

}  // namespace kovrin
