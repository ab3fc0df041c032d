// The emulated unit's answers to each command of the application, over a real pseudo-terminal.

#include <gtest/gtest.h>

#include <string>

#include "emulators/acceptor/eeprom_defaults.h"
#include "emulators/acceptor/identity.h"
#include "tests/emulators/acceptor/test_line.h"

namespace kovrin::emulator::test {
namespace {

// Copies bytes first through last of a frame, both ends included, into a string, so text(reply, 7,
// 16) yields the ten bytes 7 to 16; last must be below the frame's size.
std::string text(const Bytes& frame, size_t first, size_t last)
{
    return std::string(frame.begin() + first, frame.begin() + last + 1);
}

// Checks what every reply shares: two fixed leading bytes, byte 2 holding the whole frame's length
// and byte 3 its complement to 256, byte 4 echoing the command, and a last byte that makes the XOR
// of bytes 1 to the end zero. A bare six-byte reply carries 6 and 250 in bytes 2 and 3.
void expectGoodReply(const Bytes& frame, uint8_t code)
{
    ASSERT_GE(frame.size(), 6u);
    EXPECT_EQ(frame[0], 0x27);
    EXPECT_EQ(frame[1], 0x08);
    EXPECT_EQ(frame[2], frame.size());
    EXPECT_EQ(frame[2] + frame[3], 256);
    EXPECT_EQ(frame[4], code);
    uint8_t x = 0;
    for (size_t i = 1; i < frame.size(); ++i) x ^= frame[i];
    EXPECT_EQ(x, 0) << "check byte";
}

// One row of the identification table; serialLast and softwareLast are inclusive end positions,
// and versionFirst is where the four version characters start.
struct IdentificationCase {
    int variant;
    bool longFrame;
    size_t length;
    size_t serialLast;
    size_t softwareLast;
    size_t versionFirst;
};

// Byte positions as a host reads them for each variant; the older 46-byte frame of 5 and 7 shares byte 40.
const IdentificationCase kIdentificationCases[] = {
    {1, true, 46, 16, 39, 40}, {2, true, 46, 16, 39, 40}, {3, true, 46, 16, 39, 40},
    {4, true, 46, 16, 39, 40}, {5, true, 47, 17, 40, 42}, {5, false, 46, 17, 40, 40},
    {6, true, 46, 16, 39, 40}, {7, true, 47, 17, 40, 42}, {7, false, 46, 17, 40, 40},
    {8, true, 46, 16, 39, 40}, {9, true, 46, 17, 39, 40},
};

class Identification : public ::testing::TestWithParam<IdentificationCase> {};

TEST_P(Identification, CarriesTheFieldsWhereTheVariantPutsThem)
{
    const IdentificationCase& c = GetParam();
    AcceptorOptions options = fastOptions(c.variant);
    // Rows whose serial ends at byte 17 get eleven digits (bytes 7 to 17); the others get ten.
    const std::string serial = c.serialLast == 17 ? "98765432101" : "9876543210";
    options.serial = serial;
    // Eleven software characters fill bytes 30 to 40 where the software ends at 40; variant 9
    // keeps ten characters because its software still ends at byte 39.
    options.softwareText = c.serialLast == 17 && c.variant != 9 ? "APPLICATION" : "APPLICATIO";
    options.versionText = "0042";
    options.infoText = "INFO-TEXT!";
    options.longIdentification = c.longFrame;
    options.unitState = 0x03;
    EmulatorRig rig(options);

    // The host speaks to address 0 until it knows the variant.
    rig.line().send(hostFrame(0, 0x06));
    const Bytes reply = rig.line().readFrame();
    expectGoodReply(reply, 0x06);
    ASSERT_EQ(reply.size(), c.length);
    EXPECT_EQ(reply[5], c.variant);
    EXPECT_EQ(reply[6], 0x03);
    EXPECT_EQ(text(reply, 7, c.serialLast), serial);
    // Bytes 18 and 19 hold the factory copy's address, high byte first.
    EXPECT_EQ(reply[18] << 8 | reply[19], kFactoryCopyAddress);
    EXPECT_EQ(text(reply, 20, 29), "INFO-TEXT!");
    EXPECT_EQ(text(reply, c.versionFirst, c.versionFirst + 3), "0042");
    const std::string software = text(reply, 30, c.softwareLast);
    // When the version starts at byte 40 and the software also ends there, that byte holds the
    // version's first character, so the short frame of variant 5 reads bytes 30 to 40 as
    // APPLICATIO followed by 0.
    if (c.versionFirst > c.softwareLast)
        EXPECT_EQ(software, options.softwareText);
    else
        EXPECT_EQ(software, options.softwareText.substr(0, 10) + "0") << "byte 40 is shared with the version";
}

void PrintTo(const IdentificationCase& c, std::ostream* os)
{
    *os << "variant " << c.variant << (c.longFrame ? "" : " short");
}

// Names each instance after its row, giving variant5 and variant5_short for the two rows of
// variant 5.
INSTANTIATE_TEST_SUITE_P(EveryVariant, Identification, ::testing::ValuesIn(kIdentificationCases),
                         [](const auto& test) {
                             return "variant" + std::to_string(test.param.variant) +
                                    (test.param.longFrame ? "" : "_short");
                         });

// Byte 6 follows the unit state both as the options set it and as it is changed on a running unit,
// and turning the factory copy off zeroes its address in bytes 18 and 19.
TEST(Identification, ShowsProgramModeAndNoFactoryCopy)
{
    AcceptorOptions options = fastOptions(7);
    options.unitState = 0x99;
    options.factoryCopy = false;
    EmulatorRig rig(options);
    const Bytes reply = rig.ask(0x06);
    expectGoodReply(reply, 0x06);
    EXPECT_EQ(reply[6], 0x99);
    EXPECT_EQ(reply[18], 0);
    EXPECT_EQ(reply[19], 0);

    rig.unit().setUnitState(0);
    EXPECT_EQ(rig.ask(0x06)[6], 0);
}

TEST(Identification, DefaultsFitTheVariant)
{
    // Default options must give each of the nine variants a serial made only of digits, eleven
    // long for 5, 7 and 9 and ten for the rest.
    for (int variant = 1; variant <= 9; ++variant) {
        EmulatorRig rig(fastOptions(variant));
        const Bytes reply = rig.ask(0x06);
        expectGoodReply(reply, 0x06);
        const size_t serialLength = (variant == 5 || variant == 7 || variant == 9) ? 11 : 10;
        const std::string serial = text(reply, 7, 6 + serialLength);
        EXPECT_EQ(serial.find_first_not_of("0123456789"), std::string::npos) << "variant " << variant << ": " << serial;
    }
}

TEST(Addressing, AUnitAnswersItsOwnAddressAndAddressZeroOnly)
{
    struct Case {
        int variant;
        uint8_t address;
        bool answered;
    };
    // Of the addresses tried, variants 5 and 3 answer address 4 as well as 0, while variants 8 and
    // 1 answer only 0.
    const Case cases[] = {{5, 0, true}, {5, 4, true}, {5, 1, false}, {5, 8, false},
                          {8, 0, true}, {8, 4, false}, {3, 4, true}, {1, 4, false}};
    for (const Case& c : cases) {
        EmulatorRig rig(fastOptions(c.variant));
        // A poll to address 0 afterwards proves whether the first one was answered.
        rig.line().send(hostFrame(c.address, 0x06));
        rig.line().send(hostFrame(0, 0x06));
        // pollCount counts answered polls, so it settles at 2 when both polls are answered and at
        // 1 when the first is ignored; for {5, 1, false} only the address-0 poll counts.
        ASSERT_TRUE(waitFor([&] { return rig.unit().pollCount() == (c.answered ? 2 : 1); }));
        ASSERT_FALSE(rig.line().readFrame().empty());
        // A long wait is used only when a second reply is expected; otherwise a short wait that
        // comes back empty shows the first poll went unanswered.
        const Bytes second = rig.line().readFrame(c.answered ? 5000ms : 200ms);
        EXPECT_EQ(!second.empty(), c.answered) << "variant " << c.variant << " address " << int(c.address);
    }
}

TEST(MemoryRead, ReadsTheFactoryCopyInTwoPages)
{
    EmulatorRig rig;
    const Eeprom factory = rig.unit().eeprom();
    Bytes both;
    for (uint16_t address : {kFactoryCopyAddress, uint16_t(kFactoryCopyAddress + 128)}) {
        // Each request is a zero byte, the address high byte first, and the count 0x80; the reply
        // is 128 data bytes plus five header bytes and the check byte.
        const Bytes reply = rig.ask(0x24, {0x00, uint8_t(address >> 8), uint8_t(address & 0xFF), 0x80});
        expectGoodReply(reply, 0x24);
        ASSERT_EQ(reply.size(), 134u);
        both.insert(both.end(), reply.begin() + 5, reply.end() - 1);
    }
    EXPECT_EQ(both, Bytes(factory.begin(), factory.end()));
    EXPECT_EQ(both[252], 5) << "variant byte of the factory image";
}

TEST(MemoryRead, FactoryCopyStaysAsItWasAfterAConfigurationWrite)
{
    EmulatorRig rig;
    const Eeprom before = rig.unit().eeprom();
    Bytes write{0x62};
    // A configuration write is the marker byte 0x62 followed by 175 bytes, 176 in all.
    for (size_t i = 1; i < 176; ++i) write.push_back(uint8_t(i));
    expectGoodReply(rig.ask(0x21, write), 0x21);
    // The read waits for the reboot that the write starts to end.
    ASSERT_TRUE(waitFor([&] { return !rig.unit().rebooting(); }));
    const Bytes reply = rig.ask(0x24, {0x00, 0x01, 0x00, 0x80});
    // The 128 bytes read at 0x0100 must still match the first 128 bytes the unit held before the
    // write.
    EXPECT_EQ(Bytes(reply.begin() + 5, reply.end() - 1), Bytes(before.begin(), before.begin() + 128));
}

TEST(MemoryRead, CalibrationStatusFollowsCalibration)
{
    AcceptorOptions options = fastOptions();
    options.calibrated = false;
    EmulatorRig rig(options);
    // A six-byte read at 0x02FA, whose first byte stays zero until the unit is calibrated; the
    // reply is 6 + 6 = 12 bytes.
    const Bytes status = {0x00, 0x02, 0xFA, 0x06};
    Bytes reply = rig.ask(0x24, status);
    expectGoodReply(reply, 0x24);
    ASSERT_EQ(reply.size(), 12u);
    EXPECT_EQ(reply[5], 0);

    expectGoodReply(rig.ask(0x02), 0x02);
    EXPECT_TRUE(rig.unit().calibrated());
    reply = rig.ask(0x24, status);
    EXPECT_NE(reply[5], 0);
}

TEST(MemoryRead, ARequestThatDoesNotFitAFrameIsNotAnswered)
{
    EmulatorRig rig;
    // A count of 250 would make a 256-byte reply, too long for the one-byte length field, and the
    // three-byte request lacks its count; neither is answered, while 249 gives exactly 255 bytes.
    rig.line().send(hostFrame(rig.address(), 0x24, {0x00, 0x00, 0x00, 250}));
    rig.line().send(hostFrame(rig.address(), 0x24, {0x00, 0x00, 0x00}));
    const Bytes reply = rig.ask(0x24, {0x00, 0x00, 0x00, 249});
    expectGoodReply(reply, 0x24);
    EXPECT_EQ(reply.size(), 255u) << "only the last request is answered";
}

TEST(Configuration, ReadDeliversTheLayoutsLength)
{
    struct Case {
        int variant;
        size_t length;
        size_t serialAt;
    };
    // Variants 5 and 9 return 176 configuration bytes with the serial at 132; variants 6 and 7
    // return 143 bytes with it at 92.
    for (const Case c : {Case{5, 176, 132}, Case{9, 176, 132}, Case{6, 143, 92}, Case{7, 143, 92}}) {
        AcceptorOptions options = fastOptions(c.variant);
        EmulatorRig rig(options);
        const Bytes reply = rig.ask(0x20);
        expectGoodReply(reply, 0x20);
        ASSERT_EQ(reply.size(), c.length + 6) << "variant " << c.variant;
        const Eeprom image = rig.unit().eeprom();
        EXPECT_EQ(Bytes(reply.begin() + 5, reply.end() - 1), Bytes(image.begin(), image.begin() + c.length));
        EXPECT_EQ(reply[5], 0x55);
        // The offset of 5 skips the reply header to reach payload position serialAt.
        EXPECT_EQ(text(reply, 5 + c.serialAt, 5 + c.serialAt + serialLength(c.variant) - 1), defaultSerial(c.variant));
    }
}

TEST(Configuration, AnImageFromTheOptionsIsTheOneHeld)
{
    AcceptorOptions options = fastOptions();
    Eeprom image{};
    // A descending pattern that no default image would hold, so a match shows that the image from
    // the options was taken as given.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(255 - i);
    options.eeprom = image;
    EmulatorRig rig(options);
    const Bytes reply = rig.ask(0x20);
    EXPECT_EQ(Bytes(reply.begin() + 5, reply.end() - 1), Bytes(image.begin(), image.begin() + 176));
}

TEST(Configuration, WriteRebootsThenTheNewImageReadsBack)
{
    EmulatorRig rig;
    const Eeprom before = rig.unit().eeprom();
    Bytes write{0x62};
    // i * 7 wraps in uint8_t, so byte 37 carries 259 mod 256 = 3.
    for (size_t i = 1; i < 176; ++i) write.push_back(uint8_t(i * 7));
    expectGoodReply(rig.ask(0x21, write), 0x21);
    EXPECT_TRUE(rig.unit().rebooting());

    // Deaf while it reboots: this poll is lost, the one after the reboot is answered.
    rig.line().send(hostFrame(rig.address(), 0x06));
    ASSERT_TRUE(waitFor([&] { return !rig.unit().rebooting(); }));
    // The poll sent during the reboot was dropped rather than queued, so no poll is counted until
    // the next one.
    EXPECT_EQ(rig.unit().pollCount(), 0);
    expectGoodReply(rig.ask(0x06), 0x06);
    EXPECT_EQ(rig.unit().pollCount(), 1);

    const Bytes reply = rig.ask(0x20);
    ASSERT_EQ(reply.size(), 182u);
    // The marker stands in the place of byte 0, which keeps its old value.
    EXPECT_EQ(reply[5], before[0]) << "byte 0 is not written";
    for (size_t i = 1; i < 176; ++i) ASSERT_EQ(reply[5 + i], uint8_t(i * 7)) << "byte " << i;
    const Eeprom after = rig.unit().eeprom();
    EXPECT_TRUE(std::equal(after.begin() + 176, after.end(), before.begin() + 176)) << "beyond the write";
}

TEST(Configuration, WriteWithoutItsMarkerIsIgnored)
{
    EmulatorRig rig;
    const Eeprom before = rig.unit().eeprom();
    rig.line().send(hostFrame(rig.address(), 0x21, Bytes(176, 0x11)));
    // An answered poll shows the unit did not go deaf for a reboot, and the image is unchanged.
    expectGoodReply(rig.ask(0x06), 0x06);
    EXPECT_FALSE(rig.unit().rebooting());
    EXPECT_EQ(rig.unit().eeprom(), before);
}

TEST(Audit, RepliesWithThePackedCounters)
{
    for (int variant : {5, 7}) {
        AcceptorOptions options = fastOptions(variant);
        // Each variant replies with 20 packed counter bytes, 26 with header and check, equal to
        // packAuditCounters of the same values.
        options.audit = {1048575, 2, 3, 4, 5, 6, 7, 8, 9};
        EmulatorRig rig(options);
        const Bytes reply = rig.ask(0x35);
        expectGoodReply(reply, 0x35);
        ASSERT_EQ(reply.size(), 26u);
        EXPECT_EQ(Bytes(reply.begin() + 5, reply.end() - 1), packAuditCounters(options.audit));
    }
}

TEST(Audit, LayoutFiveCountersLiveInTheConfiguration)
{
    EmulatorRig rig;
    AuditCounters counters{};
    counters.stacked = 4321;
    rig.unit().setAuditCounters(counters);
    const Bytes config = rig.ask(0x20);
    const Bytes audit = rig.ask(0x35);
    // In the default rig the counters occupy configuration bytes 143 to 162, the same 20 bytes
    // that the audit command returns.
    EXPECT_EQ(Bytes(config.begin() + 5 + 143, config.begin() + 5 + 163), Bytes(audit.begin() + 5, audit.end() - 1));
    EXPECT_EQ(unpackAuditCounters(Bytes(audit.begin() + 5, audit.end() - 1)).stacked, 4321u);
}

TEST(Audit, OlderFirmwareRepliesInItsOwnLayout)
{
    AcceptorOptions options = fastOptions(7);
    // Version 0016 moves the audit reply to a 38-byte layout with separate fields instead of
    // packed counters.
    options.versionText = "0016";
    options.audit.motorStarts = 0x01020304;
    options.audit.powerUps = 77;
    options.audit.daysSince2010 = 31 + 1;  // 2 February 2010
    EmulatorRig rig(options);
    const Bytes reply = rig.ask(0x35);
    expectGoodReply(reply, 0x35);
    ASSERT_EQ(reply.size(), 38u);
    // 32 days give year 10, month 2, day 2 in bytes 12 to 14; motor starts sit high byte first in
    // bytes 17 to 20, and power-ups in byte 36.
    EXPECT_EQ((Bytes{reply[12], reply[13], reply[14]}), (Bytes{10, 2, 2}));
    EXPECT_EQ((Bytes(reply.begin() + 17, reply.begin() + 21)), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(reply[36], 77);
}

TEST(DateStamp, RecordsTheFiveBytes)
{
    EmulatorRig rig;
    EXPECT_FALSE(rig.unit().lastDateStamp());
    expectGoodReply(rig.ask(0x34, {25, 6, 30, 14, 59}), 0x34);
    ASSERT_TRUE(rig.unit().lastDateStamp());
    EXPECT_EQ(*rig.unit().lastDateStamp(), (DateStamp{25, 6, 30, 14, 59}));
}

TEST(Commands, UnknownCommandsAndBadCheckBytesGoUnanswered)
{
    EmulatorRig rig;
    Bytes spoilt = hostFrame(rig.address(), 0x06);
    // Flipping the check byte's low bit breaks the XOR, so the whole frame is dropped.
    spoilt.back() ^= 0x01;
    rig.line().send(spoilt);
    rig.line().send(hostFrame(rig.address(), 0x77));
    expectGoodReply(rig.ask(0x06), 0x06);
    // Only the last poll is counted; 0x77 is counted as received though nothing answers it, and
    // the line stays empty afterwards.
    EXPECT_EQ(rig.unit().pollCount(), 1);
    EXPECT_EQ(rig.unit().commandCount(0x77), 1);
    EXPECT_TRUE(rig.line().drain(50ms).empty());
}

TEST(Audit, StackedNotesAreCountedWhereTheConfigurationReadSeesThem)
{
    for (int variant : {5, 7}) {
        AcceptorOptions options = fastOptions(variant);
        options.audit.stacked = 10;
        options.audit.motorStarts = 20;
        EmulatorRig rig(options);
        // Stacking three notes adds 3 to stacked, motor starts and pre-escrows alike: 10 + 3 = 13
        // and 20 + 3 = 23.
        rig.unit().stackNotes(3);
        const AuditCounters after = rig.unit().auditCounters();
        EXPECT_EQ(after.stacked, 13u);
        EXPECT_EQ(after.motorStarts, 23u);
        EXPECT_EQ(after.preEscrows, 3u);
        const Bytes audit = rig.ask(0x35);
        EXPECT_EQ(unpackAuditCounters(Bytes(audit.begin() + 5, audit.end() - 1)).stacked, 13u) << variant;
        // Only variant 5 keeps the counters inside its configuration, at bytes 143 to 162.
        if (variant == 5) {
            const Bytes config = rig.ask(0x20);
            EXPECT_EQ(Bytes(config.begin() + 5 + 143, config.begin() + 5 + 163), packAuditCounters(after));
        }
    }
}

}  // namespace
}  // namespace kovrin::emulator::test
