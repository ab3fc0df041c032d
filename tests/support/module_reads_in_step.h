#pragma once
// Reads an open file of a module piece by piece, asking for the software revision
// between the pieces: each command must get its own reply, whatever a full piece
// left in the pipe. Used on the emulated bus and on the real libusb alike.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "usblib/qel_usb.h"

namespace kovrin::test {

inline void ReadFileWithTheRevisionBetweenPieces(UsbDevice module, const std::vector<uint8_t>& contents)
{
    using Bytes = std::vector<uint8_t>;
    uint8_t status = 0xEE;
    Bytes read;
    uint8_t buffer[255];
    uint16_t length = 0;
    uint8_t revision[7];
    for (int piece = 0; piece < 4; ++piece) {
        SCOPED_TRACE(piece);
        ASSERT_EQ(VoskUsb_PMReadFile(module, &status, buffer, &length), USB_RESULT_SUCCESS);
        read.insert(read.end(), buffer, buffer + length);
        std::memset(revision, 0xEE, sizeof revision);
        ASSERT_EQ(VoskUsb_PMGetFWRev(module, revision), USB_RESULT_SUCCESS);
        EXPECT_EQ(Bytes(revision, revision + 7), (Bytes{0, 5, 2, 0, 1, 0, 0}));
        if (length == 0)
            break;
    }
    EXPECT_EQ(read, contents);
}

}  // namespace kovrin::test
