/*
 * Builds the frames the program sends and checks the frames it receives. WriteFrameHead or
 * BuildFixedFrame fill a TxBuffer from byte 0 through the data. CompleteFrame then cuts the first
 * N bytes and sets the check byte, so a builder has to run on the same buffer before CompleteFrame
 * does. CheckReplyChecksum accepts a frame whose bytes 1 to N - 1, check byte included, XOR to
 * zero.
 */
#include "app/link/serial_frame.h"

#include <algorithm>

namespace kovrin {

uint8_t XorOfBytes1To(const uint8_t* frame, size_t n)
{
    uint8_t x = 0;
    for (size_t i = 1; i < n; ++i)
        x ^= frame[i];
    return x;
}

bool WriteFrameHead(TxBuffer& TxFrame, uint8_t code, uint8_t address, size_t dataLength)
{
    // At most 249 data bytes are allowed, so N = 6 + dataLength still fits its one byte.
    if (dataLength > MaxFrameLength - FrameHeaderLength)
        return false;
    const auto n = static_cast<uint8_t>(FrameHeaderLength + dataLength);
    TxFrame[0] = FrameStartByte;
    TxFrame[1] = address;
    TxFrame[FrameLengthAt] = n;
    // N and 256 - N sum to 256, which IsReplyHeader tests on receipt; a frame with no data has N =
    // 6 and 0xFA here.
    TxFrame[FrameLengthAt + 1] = static_cast<uint8_t>(256 - n);
    TxFrame[FrameCodeAt] = code;
    return true;
}

bool BuildFixedFrame(TxBuffer& TxFrame, int16_t code, uint8_t address)
{
    switch (code) {
    case CmdCalibrate:
    case CmdPoll:
    case CmdReadConfiguration:
    case CmdReadAudit:
        return WriteFrameHead(TxFrame, static_cast<uint8_t>(code), address, 0);
    case CmdReadMemory:  // the request's data bytes are the caller's
        return WriteFrameHead(TxFrame, CmdReadMemory, address, MemoryReadRequestLength);
    case CmdStartUpdate:
        std::copy(StartUpdateKey.begin(), StartUpdateKey.end(), TxFrame.begin() + FrameDataStart);
        return WriteFrameHead(TxFrame, CmdStartUpdate, address, StartUpdateKey.size());
    default:
        return false;
    }
}

Bytes CompleteFrame(const TxBuffer& TxFrame)
{
    const size_t n = TxFrame[FrameLengthAt];
    if (n < FrameHeaderLength)
        return {};
    Bytes frame(TxFrame.begin(), TxFrame.begin() + long(n));
    // With address 0x08, a poll's check byte is 08 ^ 06 ^ FA ^ 06 = 0xF2, and the receiver's XOR
    // over bytes 1 to 5 then comes to 0.
    frame[n - 1] = XorOfBytes1To(frame.data(), n - 1);
    return frame;
}

bool CheckReplyChecksum(const Bytes& frame)
{
    if (frame.size() < FrameHeaderLength)
        return false;
    const size_t n = frame[FrameLengthAt];
    if (n < FrameHeaderLength || frame.size() < n)
        return false;
    return XorOfBytes1To(frame.data(), n) == 0;
}

}  // namespace kovrin
