/*
 * Builds the update's own frames on top of WriteFrameHead. The four fixed commands go into a
 * caller's TxBuffer for CompleteFrame to finish. FlashBlockFrame builds and completes a block
 * frame in a zeroed buffer of its own.
 */
#include "app/link/update_frames.h"

#include <algorithm>

namespace kovrin {

namespace {

void Fixed(TxBuffer& TxFrame, uint8_t address, uint8_t code, bool withKey)
{
    // The result goes unchecked: zero or two key bytes always fit a frame.
    WriteFrameHead(TxFrame, code, address, withKey ? UpdateKey.size() : 0);
    if (withKey)
        std::copy(UpdateKey.begin(), UpdateKey.end(), TxFrame.begin() + FrameDataStart);
}

}  // namespace

void BuildEraseMemory(TxBuffer& TxFrame, uint8_t address)
{
    Fixed(TxFrame, address, CmdEraseMemory, true);
}

void BuildUpdateBootstrap(TxBuffer& TxFrame, uint8_t address)
{
    Fixed(TxFrame, address, CmdUpdateBootstrap, true);
}

void BuildVerifyChecksum(TxBuffer& TxFrame, uint8_t address)
{
    Fixed(TxFrame, address, CmdVerifyChecksum, false);
}

void BuildResetAuditData(TxBuffer& TxFrame, uint8_t address)
{
    Fixed(TxFrame, address, CmdResetAuditData, false);
}

Bytes FlashBlockFrame(const FlashBlock& block, uint8_t FlashBank, uint8_t address)
{
    // Bank, address high, address low, then the block's data.
    constexpr size_t blockHead = 3;
    TxBuffer frame{};
    // A block of more than 246 data bytes pushes N past 255, and the empty result follows.
    if (!WriteFrameHead(frame, CmdFlashBlock, address, blockHead + block.data.size()))
        return {};
    frame[FrameDataStart] = FlashBank;
    frame[FrameDataStart + 1] = static_cast<uint8_t>(block.address >> 8);
    frame[FrameDataStart + 2] = static_cast<uint8_t>(block.address & 0xFF);
    std::copy(block.data.begin(), block.data.end(), frame.begin() + FrameDataStart + blockHead);
    return CompleteFrame(frame);
}

bool DateStampUsesDayCount(uint8_t ImageVariant, const std::string& revision)
{
    // Revision texts compare as text, character by character.
    const char* from = VariantRow(ImageVariant).StampDayCountFrom;
    // A variant with no threshold text never takes the day count; otherwise any revision equal to
    // that text, or sorting after it as a std::string, does.
    return from != nullptr && revision >= from;
}

}  // namespace kovrin
