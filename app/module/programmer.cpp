/*
 * Turns the shared programmer actions into work for one of two targets. SerialProgrammer drives an
 * acceptor over the serial link through session_ and reports each step to host_. TakeLink hands
 * the link from polling to a single exchange, and every early exit gives polling back.
 * ModuleProgrammer passes configuration and firmware work on to module_ and only checks the
 * variant and image first.
 */
#include "app/module/programmer.h"

#include "app/config/eeprom_map.h"
#include "app/config/screen_values.h"
#include "app/core/acceptor_variants.h"
#include "app/core/date_stamp.h"

namespace kovrin {

// ---- the acceptor on the serial link

void SerialProgrammer::TakeLink()
{
    // Buttons stay off until the exchange that follows ends or a failure path turns them back on.
    host_.EnableButtons(false);
    session_.StopPolling();
    session_.Wait(ReceiveWaitMs);
    // The wait for a pending reception comes before the reconnect, so a reply still arriving does
    // not land on the new connection.
    host_.Reconnect();
}

void SerialProgrammer::ReadConfiguration(const KduConfigTarget&, uint8_t acceptorVariant, const EepromRecord&)
{
    // An acceptor variant with no known layout is refused before the link is taken, so polling is
    // never stopped for a read that cannot be decoded.
    if (const std::string refusal = NoLayoutText(acceptorVariant); !refusal.empty()) {
        host_.Message(refusal);
        return;
    }
    TakeLink();
    session_.ReadConfiguration();  // polling comes back if the acceptor does not answer
}

// An empty string means the record may be sent. Any other text is the message to show, and nothing
// is sent.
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
    TakeLink();
    session_.StopPolling();  // no poll between the write and its answer
}

void SerialProgrammer::AbandonConfigurationWrite()
{
    // Undoes only the polling stop. Turning the buttons back on is left to the caller.
    session_.RestartPolling();
}

void SerialProgrammer::WriteConfiguration(const EepromRecord& record, const KduConfigTarget&)
{
    EepromImage image{};
    const CodecResult encoded = EncodeEepromImage(record, image);
    // The record's own layout decides how many bytes go, never a length left by another acceptor.
    const int16_t length = EepromLengthOf(record);
    // A failed encode shows the codec's message. A good encode with a zero length means the
    // variant has no layout. Both paths undo what BeginConfigurationWrite did.
    if (!encoded || length == 0) {
        host_.Message((encoded ? NoLayoutText(record.VariantCode) : encoded.message) + "\nNothing was sent.");
        host_.EnableButtons(true);
        session_.RestartPolling();
        return;
    }
    // From here the session owns the exchange, and buttons and polling come back when it ends.
    session_.WriteConfiguration(image, length, LayoutOfVariant(record.VariantCode));
}

void SerialProgrammer::WriteFirmware(const FirmwareImage& image, bool sameVariant)
{
    session_.StopPolling();
    session_.Wait(PortCloseWaitMs);
    host_.UpdateStarting();
    // The session is told to expect a reply without a header before StartUpdate, so the update's
    // first reply is read in that form.
    session_.ExpectHeaderlessReply();
    session_.StartUpdate(image, sameVariant);
    host_.OpenPortFlashSpeed();
    // FlashMode stays unset when the acceptor did not enter flash mode, and the port is then back
    // to polling instead of updating.
    if (!session_.State().FlashMode) {
        session_.AbandonUpdate();  // nothing is waited for any more
        host_.UpdateDidNotStart();
        session_.RestartPolling();
        return;
    }
    host_.UpdateUnderWay();
}

// ---- the programming module

void ModuleProgrammer::ReadConfiguration(const KduConfigTarget& target, uint8_t acceptorVariant,
                                         const EepromRecord& current)
{
    module_.RefreshConfigurationFromKdu(target, acceptorVariant, current);
}

void ModuleProgrammer::WriteConfiguration(const EepromRecord& record, const KduConfigTarget& target)
{
    // The remembered unit is taken and cleared, so it serves this one download only, and a later
    // write starts with no unit. A zero length from the download leaves state_.EepromLength as it
    // was.
    const std::optional<UsbDevice> unit = unit_;
    unit_.reset();
    if (const int16_t length = module_.DownloadConfigurationToKdu(record, target, unit))
        state_.EepromLength = length;
}

Programmer::ImageUse ModuleProgrammer::UseOfLoadedImage(uint8_t imageVariant) const
{
    // A variant whose row has ModuleFirmwareId 0 has no firmware the module can take.
    return VariantRow(imageVariant).ModuleFirmwareId != 0 ? ImageUse::Ready : ImageUse::Unusable;
}

std::string ModuleProgrammer::FirmwareRefusal(const FirmwareImage& image) const
{
    // An image with ImageVariant 0 counts as having no revision, so it is refused even with a
    // four-character revision. A revision such as "12.3" on a nonzero variant passes.
    const size_t revisionShown = image.ImageVariant != 0 ? image.revision.size() : 0;
    return revisionShown != 4 ? "Bad Firmware revision" : std::string();
}

void ModuleProgrammer::WriteFirmware(const FirmwareImage& image, bool)
{
    // An id of 0 sends nothing, the same case UseOfLoadedImage reports as Unusable.
    if (const uint32_t id = VariantRow(image.ImageVariant).ModuleFirmwareId; id != 0)
        module_.DownloadFirmwareToKdu(id, image, LocalTimeNow());
}

}  // namespace kovrin
