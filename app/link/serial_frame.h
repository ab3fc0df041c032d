#pragma once
// Frames of the acceptor's serial link: 0x27, address, N, 256 - N, code, data,
// XOR check byte of bytes 1 to N - 2.

#include <array>
#include <cstddef>
#include <cstdint>

#include "app/core/bytes.h"

namespace kovrin {

constexpr uint8_t FrameStartByte = 0x27;
constexpr uint8_t AcceptorFrameAddress = 0x08;  // byte 1 of every frame from the acceptor
constexpr size_t FrameHeaderLength = 6;         // header, code and check byte
constexpr size_t FrameLengthAt = 2;             // N
constexpr size_t FrameCodeAt = 4;               // the command or reply code
constexpr size_t FrameDataStart = 5;            // the first byte after the code
constexpr size_t MaxFrameLength = 255;          // N is one byte
constexpr uint8_t WakeByte = 0x37;

// The boot loader acts on a start only with the longer key, on an erase or a
// boot-strap update only with the shorter one.
constexpr std::array<uint8_t, 4> StartUpdateKey{0x55, 0xA0, 0x55, 0x88};
constexpr std::array<uint8_t, 2> UpdateKey{0x55, 0xA0};

// Command and reply codes.
enum : uint8_t {
    CmdCalibrate = 0x02,
    CmdPoll = 0x06,
    CmdStartUpdate = 0x11,
    CmdFlashBlock = 0x12,
    CmdVerifyChecksum = 0x13,
    CmdEraseMemory = 0x14,
    CmdUpdateBootstrap = 0x15,
    CmdResetAuditData = 0x1F,
    CmdReadConfiguration = 0x20,
    CmdWriteConfiguration = 0x21,
    CmdReadMemory = 0x24,
    CmdDateStamp = 0x34,
    CmdReadAudit = 0x35,
    ReplyAcknowledge = 0x99,
    ReplyTimeOut = 0xAA,  // no reply within the guard time, used only inside the program
};

// A memory read's data: 0, address high, address low, byte count.
constexpr size_t MemoryReadRequestLength = 4;

// The transmit buffer; builders write bytes 0 to N - 2, the sender adds the check byte.
using TxBuffer = std::array<uint8_t, 257>;

// XOR of bytes 1 to n - 1 of a frame's first n bytes, which is the check byte
// of a frame of n + 1 bytes.
uint8_t XorOfBytes1To(const uint8_t* frame, size_t n);

// Every frame the program sends starts here: writes start byte, address, N,
// 256 - N and code into TxFrame for `dataLength` data bytes, which the caller
// puts from FrameDataStart on. False, with nothing written, when no frame holds them.
bool WriteFrameHead(TxBuffer& TxFrame, uint8_t code, uint8_t address, size_t dataLength);

// Writes the fixed part of a frame without variable data into TxFrame, as
// PDTCommand does; false, with nothing written, for other codes.
bool BuildFixedFrame(TxBuffer& TxFrame, int16_t code, uint8_t address);

// Every frame the program sends ends here: the N bytes of the frame in
// TxFrame, check byte appended; empty when TxFrame's length byte cannot be a frame.
Bytes CompleteFrame(const TxBuffer& TxFrame);

// True when the XOR of bytes 1 to N - 1 is 0 (N = byte 2) and all N bytes are there.
bool CheckReplyChecksum(const Bytes& frame);

}  // namespace kovrin
