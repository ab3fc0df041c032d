/*
 * Builds the configuration-write frame from an image. Before a write, it splices the unit's own
 * audit counters, taken from a read reply, into the image.
 */
#include "app/link/config_frames.h"

#include <algorithm>

namespace kovrin {

bool BuildConfigurationWrite(TxBuffer& TxFrame, const EepromImage& image, int16_t length, uint8_t address)
{
    if (length < 1 || !WriteFrameHead(TxFrame, CmdWriteConfiguration, address, size_t(length)))
        return false;
    TxFrame[FrameDataStart] = ConfigWriteMarker;
    // Byte 0 of the image gives way to the marker, and image bytes 1 to length-1 follow it, so the
    // data run is exactly length bytes.
    std::copy(image.begin() + 1, image.begin() + length, TxFrame.begin() + FrameDataStart + 1);
    return true;
}

bool WriteCarriesAuditCounters(EepromLayout layout)
{
    const auto at = AuditCountersOffset(layout);
    return at && *at + AuditCountersLength <= size_t(EepromLengthOfLayout(layout));
}

bool SpliceAuditCounters(EepromImage& image, const Bytes& readReply, EepromLayout layout)
{
    const auto at = AuditCountersOffset(layout);
    const int length = EepromLengthOfLayout(layout);
    // Code, data, check byte: the data are the bytes between byte 4 and the last.
    if (!at || length == 0 || readReply.size() < FrameHeaderLength + size_t(length))
        return false;
    // The counters sit at the same offset in the reply's data as in the image, so they are copied
    // from FrameDataStart plus that offset.
    const auto from = readReply.begin() + long(FrameDataStart + *at);
    std::copy(from, from + long(AuditCountersLength), image.begin() + long(*at));
    return true;
}

}  // namespace kovrin
