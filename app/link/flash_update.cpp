/*
 * Drives the firmware update as numbered steps: 1 sends the erase, 2 awaits it, 3 sends blocks one
 * at a time, 4 awaits the boot strap update, and 5 verifies the checksum. Each reply or time-out
 * goes to OnReply, which either advances, repeats the step's command, or sets FlashResult once
 * Failed counts the fourth failure. Every command goes through the host and is followed by an
 * armed guard, so a missing reply comes back as a time-out.
 */
#include "app/link/flash_update.h"

#include <cmath>

#include "app/config/eeprom_record.h"
#include "app/core/hex_digits.h"

namespace kovrin {

namespace {

// A checksum reply's data: the sum's high byte, then its low byte.
constexpr size_t ChecksumReplyLength = FrameHeaderLength + 2;

}  // namespace

// Start only records. Nothing is sent until the next OnReply, whose step 1 sends the erase. The
// table is held by pointer, so it must outlive the update.
void FlashUpdate::Start(const std::vector<FlashBlock>* table, uint32_t ImageChecksum, bool sameVariant)
{
    table_ = table;
    checksum_ = ImageChecksum;
    sameVariant_ = sameVariant;
    FlashResult = FlashNoResult;
    FlashRetryCount = 0;
    FlashBlockNo = 0;
    FlashBank = 0;
    FlashStep = 1;
}

void FlashUpdate::SendNextFlashBlock()
{
    // Bounded by the table: running off its end is treated as its end.
    while (FlashBlockNo < BlockCount()) {
        const FlashBlock& block = (*table_)[size_t(FlashBlockNo)];
        switch (block.type) {
        case HexData: {
            if (FlashRetryCount == 0)  // a retry keeps its own text showing
                display_.ShowStatus("Programming Block " + std::to_string(FlashBlockNo) + " of " +
                                 std::to_string(BlockCount()));
            // A block that can't be written ends the update at once, with no retry.
            if (!host_.SendFlashBlock(block, FlashBank)) {
                FlashResult = FlashBlockFailed;
                return;
            }
            host_.ArmGuard(BlockGuardMs);
            ++FlashBlockNo;
            // FlashBlockNo counts skipped entries too. With a table of segment, data, data and end
            // of file, the first data block shows round(100*2/4) = 50 and the second shows 75.
            display_.ShowProgress(int(std::nearbyint(100.0 * FlashBlockNo / BlockCount())));
            return;
        }
        case HexSegmentAddress:
            // Sets the bank; the entry after it goes by its own type.
            if (!block.data.empty())
                FlashBank = BankOfSegment(block.data[0], FlashBank);
            ++FlashBlockNo;
            continue;
        // End of file leaves the loop even if entries follow it, and the boot strap is sent next.
        case HexEndOfFile:
            break;
        default:
            ++FlashBlockNo;  // nothing the boot loader knows; never sent
            continue;
        }
        break;
    }
    // Reached at the table's end or its end-of-file entry; the bank returns to 0 and step 4 waits
    // for the boot strap's reply.
    FlashBank = 0;
    display_.ShowStatus("Updating Bootstrap . . .");
    host_.SendUpdateBootstrap();
    FlashRetryCount = 0;
    host_.ArmGuard(BootstrapGuardMs);
    FlashStep = 4;
}

void FlashUpdate::CompareChecksum(const Bytes& frame)
{
    uint32_t device = checksum_;  // a plain acknowledgement vouches for the sum
    if (frame.size() > FrameCodeAt && frame[FrameCodeAt] != ReplyAcknowledge) {
        const uint8_t high = frame[FrameDataStart], low = frame[FrameDataStart + 1];
        display_.ShowDeviceChecksum(ByteToHex(high) + ByteToHex(low));
        // The reply's bytes 0x12 and 0x34 give 0x1234 = 4660.
        device = high * 256u + low;
    }
    if (device == checksum_) {
        display_.ShowStatus("Resetting Audit Data . . .");
        host_.UpdateVerified();
    } else {
        FlashResult = FlashChecksumFailed;
    }
}

int32_t FlashUpdate::OnReply(uint8_t code, const Bytes& frame, bool& ConfigWritePending)
{
    // Computed before Failed raises the count, so the first retry shows #1. The fourth failure
    // ends the step after three retries.
    const std::string n = std::to_string(FlashRetryCount + 1);
    switch (FlashStep) {
    // Step 0 means no update is under way; a reply only clears the counters.
    case 0:
        FlashRetryCount = 0;
        FlashResult = FlashNoResult;
        break;
    // Step 1 ignores what came: any reply, or a time-out, sends the erase.
    case 1:
        host_.SendEraseMemory();
        FlashRetryCount = 0;
        host_.ArmGuard(EraseGuardMs);
        display_.ShowStatus("Erasing . . . #0");
        display_.ButtonsBusy();
        FlashStep = 2;
        break;
    case 2:
        if (code == CmdEraseMemory) {
            display_.ShowStatus("Erased Successfully");
            display_.ShowProgress(100);
            FlashBlockNo = 0;
            FlashBank = 0;
            FlashRetryCount = 0;
            FlashStep = 3;
            SendNextFlashBlock();
        } else if (Failed()) {
            FlashResult = FlashEraseFailed;
        } else {
            // Only a repeated erase is preceded by the wake byte and a pause; block and boot strap
            // retries resend directly.
            host_.SendWakeByte();
            host_.Pause(EraseRetryPauseMs);
            host_.SendEraseMemory();
            host_.ArmGuard(EraseGuardMs);
            display_.ShowStatus("Erasing . . . #" + n);
            display_.ButtonsBusy();
        }
        break;
    case 3:
        if (code == CmdFlashBlock) {
            FlashRetryCount = 0;
            SendNextFlashBlock();
            break;
        }
        // SendNextFlashBlock moved past the block it sent, so stepping back one resends that
        // block.
        --FlashBlockNo;  // the block that failed goes again
        if (FlashBlockNo < 0)
            FlashBlockNo = 0;
        if (Failed()) {
            FlashResult = FlashBlockFailed;
            break;
        }
        display_.ShowStatus("Retry #" + n + " => Block " + std::to_string(FlashBlockNo));
        display_.CountBlockRetry();
        SendNextFlashBlock();
        break;
    case 4:
        if (code == CmdUpdateBootstrap) {
            // A pending configuration write takes this boot strap reply. The step stays at 4, so a
            // later boot strap reply goes on to verification.
            if (ConfigWritePending) {
                ConfigWritePending = false;
                host_.ArmGuard(PendingWriteGuardMs);
                break;
            }
            host_.SendVerifyChecksum();
            FlashRetryCount = 0;
            host_.ArmGuard(VerifyGuardMs);
            display_.ShowStatus("Verifying Checksum . . .");
            FlashStep = 5;
        } else if (Failed()) {
            // For an image of another variant, a boot strap or checksum that fails for good
            // reports that a power cycle is needed, which has no result text.
            FlashResult = sameVariant_ ? FlashBootstrapFailed : FlashPowerCycleNeeded;
        } else {
            display_.ShowStatus("Updating Bootstrap . . #" + n);
            host_.SendUpdateBootstrap();
            display_.CountBootstrapRetry();
            host_.ArmGuard(BootstrapGuardMs);
        }
        break;
    case 5: {
        // A checksum reply must hold its two bytes.
        const bool acknowledged = frame.size() > FrameCodeAt && frame[FrameCodeAt] == ReplyAcknowledge;
        // A reply that is neither an acknowledgement nor long enough for both sum bytes counts as
        // a failure, so the sum is never read past the frame.
        const bool usable = code == CmdVerifyChecksum && (frame.size() >= ChecksumReplyLength || acknowledged);
        if (usable) {
            CompareChecksum(frame);
        } else if (Failed()) {
            FlashResult = sameVariant_ ? FlashChecksumFailed : FlashPowerCycleNeeded;
        } else {
            host_.SendVerifyChecksum();
            display_.ShowStatus("Verifying Checksum . . .");
            host_.ArmGuard(VerifyGuardMs);
        }
        break;
    }
    default:
        break;
    }
    // FlashResult persists between calls, so a result once set is returned again until Start or
    // step 0 clears it.
    return FlashResult;
}

// Only four results have text; FlashNoResult, FlashPowerCycleNeeded and any unknown value give an
// empty string.
std::string FlashResultText(int32_t result, int32_t FlashBlockNo)
{
    switch (result) {
    case FlashEraseFailed:
        return "Memory Erase Failed!";
    case FlashBlockFailed:
        return "Program Failed at Block #" + std::to_string(FlashBlockNo);
    case FlashBootstrapFailed:
        return "Bootstrap Corrupted. Memory Error!";
    case FlashChecksumFailed:
        return "Memory Checksum Error!";
    default:
        return "";
    }
}

}  // namespace kovrin
