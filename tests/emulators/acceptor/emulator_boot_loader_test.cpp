// The boot loader at 38400 baud: switch-over, erase, blocks, checksum, boot strap, audit reset, reboot into
// the new image, spoilt replies and power cycles, over a real pseudo-terminal.

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "emulators/acceptor/identity.h"
#include "tests/emulators/acceptor/test_line.h"

namespace kovrin::emulator::test {
namespace {

// Key data sent with the start request 0x11; changing its last byte gets the request ignored, as
// the first test shows.
const Bytes kStartKey{0x55, 0xA0, 0x55, 0x88};
// Data that erase (0x14) and boot-strap update (0x15) must carry, or they get no reply.
const Bytes kFlashKey{0x55, 0xA0};

// Accepts a frame only if it is at least 6 bytes long, has the fixed first two bytes, has byte 2
// equal to the whole length and byte 3 making byte 2 up to 256, and all bytes from index 1 on XOR
// to zero. So the last byte is the XOR of bytes 1 to n-2; a 6-byte frame has 6 and 250 in bytes 2
// and 3.
bool wellFormed(const Bytes& frame)
{
    if (frame.size() < 6 || frame[0] != 0x27 || frame[1] != 0x08 || frame[2] != frame.size() ||
        frame[2] + frame[3] != 256)
        return false;
    uint8_t x = 0;
    for (size_t i = 1; i < frame.size(); ++i) x ^= frame[i];
    return x == 0;
}

// Both ends are included: text(f, 30, 39) is 10 bytes.
std::string text(const Bytes& frame, size_t first, size_t last)
{
    return std::string(frame.begin() + first, frame.begin() + last + 1);
}

Bytes blockData(uint8_t bank, uint16_t address, const Bytes& data)
{
    // The bank comes first, then the address with its high byte first: bank 0 and 0x4030 give 0x00
    // 0x40 0x30, followed by the data.
    Bytes out{bank, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The first 32 bytes of an image as a firmware file lays them out at 0x4000.
Bytes imageHead(uint8_t variant, const std::string& software, const std::string& version, uint8_t code)
{
    // One variant byte, 9 name bytes, 11 software bytes and 4 version bytes in these tests, then
    // the code and four fixed bytes make 30, padded with zeros to 32; after reboot the
    // identification shows the software at bytes 30 to 40 and the version at 42 to 45.
    Bytes head{variant};
    const std::string name = "SARNEL-FW";
    head.insert(head.end(), name.begin(), name.end());
    head.insert(head.end(), software.begin(), software.end());
    head.insert(head.end(), version.begin(), version.end());
    head.insert(head.end(), {code, 0x21, 0x07, 0x60, 0x00});
    head.resize(32, 0x00);
    return head;
}

// Sends the start request at 9600 and moves the test line to 38400 with the unit; returns its greeting.
Bytes enterBootLoader(EmulatorRig& rig)
{
    rig.line().send(hostFrame(rig.address(), 0x11, kStartKey));
    // Returns an empty frame on timeout, whose code() is 0, so callers' checks for 0x11 fail
    // instead of hanging.
    if (!waitFor([&] { return rig.unit().inBootLoader(); })) return {};
    // The test line switches only after the unit reports boot-loader mode, so the greeting is read
    // at the new speed.
    rig.line().setSpeed(38400);
    return rig.line().readFrame();
}

uint8_t code(const Bytes& reply)
{
    // Returns the command code byte of a reply, or 0 for a reply of 4 bytes or fewer, such as the
    // empty one left by a timeout.
    return reply.size() > 4 ? reply[4] : 0;
}

TEST(BootLoader, StartRequestSwitchesToTheBootLoaderAt38400)
{
    EmulatorRig rig;
    // Without its key the request is not taken.
    rig.line().send(hostFrame(rig.address(), 0x11, {0x55, 0xA0, 0x55, 0x00}));
    // The application still answers a poll after ignoring the start request with the wrong key.
    EXPECT_EQ(code(rig.ask(0x06)), 0x06);
    EXPECT_FALSE(rig.unit().inBootLoader());

    const Bytes greeting = enterBootLoader(rig);
    EXPECT_TRUE(wellFormed(greeting));
    EXPECT_EQ(code(greeting), 0x11);
    EXPECT_EQ(greeting.size(), 6u);
    EXPECT_EQ(rig.unit().lastLineSpeed(), 9600) << "the request came at the application's speed";
    // The host's wake byte in front of its poll is no frame and does no harm.
    Bytes wakeAndPoll{0x37};
    const Bytes poll = hostFrame(rig.address(), 0x06);
    wakeAndPoll.insert(wakeAndPoll.end(), poll.begin(), poll.end());
    rig.line().send(wakeAndPoll);
    const Bytes reply = rig.line().readFrame();
    EXPECT_TRUE(wellFormed(reply));
    // 0x99 in byte 6 is the program-mode marker, also seen in the identification test.
    EXPECT_EQ(reply[6], 0x99);
    EXPECT_EQ(rig.unit().lastLineSpeed(), 38400);
}

TEST(BootLoader, FramesAt9600AreLineNoiseToIt)
{
    EmulatorRig rig;
    ASSERT_EQ(code(enterBootLoader(rig)), 0x11);
    const int pollsBefore = rig.unit().pollCount();
    rig.line().setSpeed(9600);
    rig.line().send(hostFrame(rig.address(), 0x06));
    // Six is the length of a poll without data: the unit heard every byte of it as wrong-speed
    // noise and counted no poll.
    ASSERT_TRUE(waitFor([&] { return rig.unit().wrongSpeedByteCount() == 6; }));
    EXPECT_TRUE(rig.line().readFrame(150ms).empty());
    EXPECT_EQ(rig.unit().pollCount(), pollsBefore);
    rig.line().setSpeed(38400);
    EXPECT_EQ(code(rig.ask(0x06)), 0x06);
}

struct IdentificationCase {
    int variant;
    size_t serialLength;
};

TEST(BootLoader, IdentifiesItselfInProgramModeWithTheUnitsSerial)
{
    // Variant 1 has a 10-character serial; the other variants have 11.
    const IdentificationCase cases[] = {{1, 10}, {5, 11}, {7, 11}, {9, 11}};
    for (const IdentificationCase& c : cases) {
        AcceptorOptions options = fastOptions(c.variant);
        options.startInBootLoader = true;
        EmulatorRig rig(options);
        rig.line().setSpeed(38400);
        const Bytes reply = rig.ask(0x06);
        ASSERT_TRUE(wellFormed(reply)) << "variant " << c.variant;
        // The boot loader's identification is 46 bytes; the application's, later, is 47.
        EXPECT_EQ(reply.size(), 46u);
        EXPECT_EQ(reply[5], c.variant);
        EXPECT_EQ(reply[6], 0x99) << "program mode";
        EXPECT_EQ(text(reply, 7, 6 + c.serialLength), defaultSerial(c.variant));
        // Bytes 18 and 19 form a count, high byte first.
        EXPECT_EQ(reply[18] << 8 | reply[19], 0) << "no memory reads in the boot loader";
        EXPECT_EQ(text(reply, 30, 39), kBootLoaderSoftwareText);
        EXPECT_EQ(text(reply, 40, 43), kBootLoaderVersionText);
    }
}

TEST(BootLoader, UpdateProgramsTheImageAndRebootsIntoItsIdentity)
{
    AcceptorOptions options = fastOptions(5);
    // A nonzero audit value, so that the all-zero 0x35 reply after the update shows a reset.
    options.audit.stacked = 77;
    EmulatorRig rig(options);
    ASSERT_EQ(code(enterBootLoader(rig)), 0x11);

    EXPECT_EQ(code(rig.ask(0x14, kFlashKey)), 0x14);
    EXPECT_EQ(rig.unit().eraseCount(), 1);
    EXPECT_TRUE(rig.unit().flashMemory().empty());

    struct Block {
        uint8_t bank;
        uint16_t address;
        Bytes data;
    };
    Bytes page(128);
    std::iota(page.begin(), page.end(), uint8_t{0});
    const Bytes head = imageHead(5, "SARNEL NEW ", "0044", 0x00);
    const std::vector<Block> blocks = {
        {0, 0x4000, head},
        {0, 0x4030, Bytes(16, 0x11)},  // 16 bytes left erased before it
        {0, 0x4080, page},
        {1, 0x8000, Bytes(64, 0xA5)},  // another bank
    };
    // Keys are bank << 16 | address, so bank 1 at 0x8000 gives 0x18000.
    std::map<FlashAddress, uint8_t> expected;
    for (const Block& b : blocks) {
        EXPECT_EQ(code(rig.ask(0x12, blockData(b.bank, b.address, b.data))), 0x12);
        for (size_t i = 0; i < b.data.size(); ++i) expected[uint32_t(b.bank) << 16 | (b.address + i)] = b.data[i];
    }
    EXPECT_EQ(rig.unit().flashMemory(), expected);

    // Every page a block programmed, whole: the erased bytes of those pages (0x4020.., 0x4040..,
    // 0x8040..) count as 0xFF; the pages no block touched are no part of it.
    const uint32_t sum = std::accumulate(head.begin(), head.end(), 0u) + 16 * 0x11 +
                         uint32_t(128 - head.size() - 16) * 0xFF + 127 * 128 / 2 + 64 * 0xA5 + 64 * 0xFF;
    const Bytes checksum = rig.ask(0x13);
    ASSERT_TRUE(wellFormed(checksum));
    ASSERT_EQ(checksum.size(), 8u);
    EXPECT_EQ(checksum[4], 0x13);
    // Only the low 16 bits of the sum are sent.
    EXPECT_EQ(checksum[5] << 8 | checksum[6], sum % 65536) << "high byte first";

    // Updating the boot strap leaves the unit in the boot loader; the 0x1F audit reset that
    // follows is what starts the new image.
    EXPECT_EQ(code(rig.ask(0x15, kFlashKey)), 0x15);
    EXPECT_TRUE(rig.unit().inBootLoader());
    EXPECT_EQ(code(rig.ask(0x1F)), 0x1F);
    ASSERT_TRUE(waitFor([&] { return !rig.unit().inBootLoader() && !rig.unit().rebooting(); }));

    rig.line().setSpeed(9600);
    const Bytes identification = rig.ask(0x06);
    ASSERT_TRUE(wellFormed(identification));
    ASSERT_EQ(identification.size(), 47u);
    EXPECT_EQ(identification[5], 5);
    // Byte 6 now comes from the code byte written in imageHead.
    EXPECT_EQ(identification[6], 0x00) << "the image's code";
    EXPECT_EQ(text(identification, 7, 17), defaultSerial(5)) << "the serial number stays with the unit";
    EXPECT_EQ(text(identification, 30, 40), "SARNEL NEW ");
    EXPECT_EQ(text(identification, 42, 45), "0044");

    const Bytes audit = rig.ask(0x35);
    ASSERT_TRUE(wellFormed(audit));
    // Everything between the code byte and the check byte, 20 bytes, is zero even though the audit
    // value was 77 before.
    EXPECT_EQ(Bytes(audit.begin() + 5, audit.end() - 1), Bytes(20, 0)) << "the audit data were reset";

    const Bytes stamp{0x0F, 0x10, 0x00, 0x00, 0x00};
    // The application takes the 0x34 date stamp that the boot loader refused in the
    // refused-commands test.
    EXPECT_EQ(code(rig.ask(0x34, stamp)), 0x34);
    const std::optional<DateStamp> recorded = rig.unit().lastDateStamp();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(Bytes(recorded->begin(), recorded->end()), stamp);
}

TEST(BootLoader, TheNewImageMayBeForAnotherVariant)
{
    EmulatorRig rig(fastOptions(5));
    ASSERT_EQ(code(enterBootLoader(rig)), 0x11);
    ASSERT_EQ(code(rig.ask(0x14, kFlashKey)), 0x14);
    // A variant 7 image with code 3 goes into a variant 5 unit.
    ASSERT_EQ(code(rig.ask(0x12, blockData(0, 0x4000, imageHead(7, "TEKRA APP 2", "0019", 0x03)))), 0x12);
    ASSERT_EQ(code(rig.ask(0x15, kFlashKey)), 0x15);
    ASSERT_EQ(code(rig.ask(0x1F)), 0x1F);
    ASSERT_TRUE(waitFor([&] { return !rig.unit().inBootLoader() && !rig.unit().rebooting(); }));
    rig.line().setSpeed(9600);
    const Bytes identification = rig.ask(0x06);
    ASSERT_TRUE(wellFormed(identification));
    EXPECT_EQ(identification[5], 7);
    EXPECT_EQ(identification[6], 0x03) << "restricted to the image's code";
    EXPECT_EQ(text(identification, 30, 40), "TEKRA APP 2");
    EXPECT_EQ(text(identification, 42, 45), "0019");
}

TEST(BootLoader, RefusedCommandsAreNotAcknowledged)
{
    EmulatorRig rig;
    ASSERT_EQ(code(enterBootLoader(rig)), 0x11);
    // A refused command gets no reply at all within 150 ms, not an error reply. 0x4078 plus 16
    // bytes ends at 0x4087, past the 128-byte page end at 0x4080.
    const std::vector<std::pair<uint8_t, Bytes>> refused = {
        {0x14, {0x55, 0x00}},                               // erase without its key
        {0x15, {}},                                         // boot strap without its key
        {0x12, blockData(0, 0x3FF0, Bytes(16, 1))},         // below the image
        {0x12, blockData(0, 0xF600, Bytes(16, 1))},         // the boot loader itself
        {0x12, blockData(0, 0x4078, Bytes(16, 1))},         // across a page end
        {0x12, {0x00, 0x40}},                               // too short
        {0x34, {1, 2, 3, 4, 5}},                            // the application's date stamp
    };
    for (const auto& [command, data] : refused) {
        rig.line().send(hostFrame(rig.address(), command, data));
        EXPECT_TRUE(rig.line().readFrame(150ms).empty()) << "command " << int(command);
    }
    // None of the refused commands left any trace.
    EXPECT_EQ(rig.unit().eraseCount(), 0);
    EXPECT_TRUE(rig.unit().flashMemory().empty());
    EXPECT_FALSE(rig.unit().lastDateStamp());
    EXPECT_EQ(code(rig.ask(0x06)), 0x06) << "and it still answers";
}

TEST(BootLoader, AuditResetWithoutACompleteImageStaysInTheBootLoader)
{
    EmulatorRig rig;
    ASSERT_EQ(code(enterBootLoader(rig)), 0x11);
    ASSERT_EQ(code(rig.ask(0x14, kFlashKey)), 0x14);
    ASSERT_EQ(code(rig.ask(0x12, blockData(0, 0x4000, imageHead(5, "SARNEL NEW ", "0044", 0)))), 0x12);
    // No boot-strap update: the boot strap does not lead to the new image yet.
    EXPECT_EQ(code(rig.ask(0x1F)), 0x1F);
    EXPECT_TRUE(rig.unit().inBootLoader());
    // It still reports the program-mode marker.
    EXPECT_EQ(rig.ask(0x06)[6], 0x99);
}

struct FaultCase {
    const char* name;
    FaultKind kind;
    Bytes (*expected)(const Bytes& good);  // what the host receives instead of the good reply
};

Bytes withCheckByte(Bytes frame)
{
    frame.pop_back();
    uint8_t x = 0;
    for (size_t i = 1; i < frame.size(); ++i) x ^= frame[i];
    frame.push_back(x);
    return frame;
}

// Each expected function derives the spoilt frame from the good one; only the bad-check-byte case
// leaves the check byte wrong.
const FaultCase kFaultCases[] = {
    {"NoReply", FaultKind::NoReply, [](const Bytes&) { return Bytes{}; }},
    {"WrongReplyCode", FaultKind::WrongReplyCode,
     [](const Bytes& good) {
         Bytes b = good;
         b[4] = 0x7E;
         return withCheckByte(b);
     }},
    {"BadCheckByte", FaultKind::BadCheckByte,
     [](const Bytes& good) {
         Bytes b = good;
         b.back() = static_cast<uint8_t>(~b.back());
         return b;
     }},
    {"MissingHeader", FaultKind::MissingHeader, [](const Bytes& good) { return Bytes(good.begin() + 2, good.end()); }},
    {"WrongChecksum", FaultKind::WrongChecksum,
     [](const Bytes& good) {
         Bytes b = good;
         // The 16-bit sum plus one, e.g. 0x7950 becomes 0x7951; 0xFFFF would become 0x10000, which
         // the masks turn into 0x00 0x00.
         const int sum = (b[5] << 8 | b[6]) + 1;
         b[5] = static_cast<uint8_t>(sum >> 8 & 0xFF);
         b[6] = static_cast<uint8_t>(sum & 0xFF);
         return withCheckByte(b);
     }},
};

class BootLoaderFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BootLoaderFaults, SpoilsTheChecksumReplyKTimesThenAnswers)
{
    const FaultCase& c = GetParam();
    EmulatorRig rig;
    ASSERT_EQ(code(enterBootLoader(rig)), 0x11);
    ASSERT_EQ(code(rig.ask(0x14, kFlashKey)), 0x14);
    ASSERT_EQ(code(rig.ask(0x12, blockData(0, 0x4000, Bytes(16, 0x9C)))), 0x12);
    const Bytes good = rig.ask(0x13);
    ASSERT_TRUE(wellFormed(good));
    // 16 × 0x9C + 112 × 0xFF = 2496 + 28560 = 31056 (0x7950).
    ASSERT_EQ(good[5] << 8 | good[6], (16 * 0x9C + 112 * 0xFF) % 65536);  // the block's page, whole

    Fault fault;
    fault.kind = c.kind;
    // Spoils the next two replies to 0x13 only.
    fault.times = 2;
    rig.unit().failNextReplies(0x13, fault);
    const Bytes spoilt = c.expected(good);
    for (int i = 0; i < 2; ++i) {
        rig.line().send(hostFrame(rig.address(), 0x13));
        // The spoilt reply however late it comes, then nothing after it.
        Bytes reply = rig.line().read(spoilt.size());
        const Bytes more = rig.line().drain(spoilt.empty() ? 150ms : 50ms);
        reply.insert(reply.end(), more.begin(), more.end());
        EXPECT_EQ(reply, spoilt) << "reply " << i;
    }
    EXPECT_EQ(rig.ask(0x13), good);
    // Four checksum commands: the first good ask, the two spoilt ones and the last ask.
    EXPECT_EQ(rig.unit().commandCount(0x13), 4);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, BootLoaderFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(BootLoader, AFaultCanStartAtALaterBlockAndTheUnitStillActs)
{
    EmulatorRig rig;
    ASSERT_EQ(code(enterBootLoader(rig)), 0x11);
    ASSERT_EQ(code(rig.ask(0x14, kFlashKey)), 0x14);
    Fault fault;
    fault.kind = FaultKind::NoReply;
    // skip 2 lets the first two block replies through, and times 3 suppresses the next three; the
    // sixth is answered, matching answered[].
    fault.skip = 2;
    fault.times = 3;
    rig.unit().failNextReplies(0x12, fault);
    const bool answered[] = {true, true, false, false, false, true};
    for (int i = 0; i < 6; ++i) {
        // Blocks at 0x4000, 0x4010 up to 0x4050, 16 bytes each, all within the first page.
        rig.line().send(hostFrame(rig.address(), 0x12, blockData(0, static_cast<uint16_t>(0x4000 + 16 * i), Bytes(16, 1))));
        // A long wait for replies that should come, a short one for those that should not.
        const Bytes reply = rig.line().readFrame(answered[i] ? 5000ms : 150ms);
        EXPECT_EQ(!reply.empty(), answered[i]) << "block " << i;
    }
    // 6 × 16 = 96 bytes: the blocks whose replies were lost were still written.
    EXPECT_EQ(rig.unit().flashMemory().size(), 96u) << "a lost reply does not undo the block";
}

struct PowerCycleCase {
    const char* what;
    bool startInBootLoader;
    bool erase;
    bool program;
    bool bootStrap;
    bool bootLoaderAfter;
    const char* softwareAfter;  // the application's software text when it starts
};

// Per case: whether the unit starts in the boot loader, which of erase, program and boot-strap
// update were done, whether it comes back in the boot loader, and the software text expected
// otherwise (nullptr when it stays).
const PowerCycleCase kPowerCycleCases[] = {
    {"never erased", false, false, false, false, false, "SARNEL APP "},
    {"started without application", true, false, false, false, true, nullptr},
    {"erased only", false, true, false, false, true, nullptr},
    {"programmed, boot strap not updated", false, true, true, false, true, nullptr},
    {"boot strap updated, update not finished", false, true, true, true, false, "SARNEL NEW "},
};

TEST(BootLoader, PowerCycleStartsWhatTheUnitHolds)
{
    for (const PowerCycleCase& c : kPowerCycleCases) {
        SCOPED_TRACE(c.what);
        AcceptorOptions options = fastOptions(5);
        options.startInBootLoader = c.startInBootLoader;
        EmulatorRig rig(options);
        if (c.startInBootLoader) {
            rig.line().setSpeed(38400);
        } else {
            ASSERT_EQ(code(enterBootLoader(rig)), 0x11);
        }
        if (c.erase) {
            ASSERT_EQ(code(rig.ask(0x14, kFlashKey)), 0x14);
        }
        if (c.program) {
            ASSERT_EQ(code(rig.ask(0x12, blockData(0, 0x4000, imageHead(5, "SARNEL NEW ", "0044", 0)))), 0x12);
        }
        if (c.bootStrap) {
            ASSERT_EQ(code(rig.ask(0x15, kFlashKey)), 0x15);
        }

        // No audit reset is sent in any case, so only what the unit holds decides where it starts.
        rig.unit().powerCycle();
        ASSERT_TRUE(waitFor([&] { return !rig.unit().rebooting(); }));
        EXPECT_EQ(rig.unit().inBootLoader(), c.bootLoaderAfter);
        // The boot loader answers at 38400, the application at 9600.
        rig.line().setSpeed(c.bootLoaderAfter ? 38400 : 9600);
        const Bytes identification = rig.ask(0x06);
        ASSERT_TRUE(wellFormed(identification));
        if (c.bootLoaderAfter) {
            EXPECT_EQ(identification[6], 0x99);
        } else {
            EXPECT_EQ(identification[6], 0x00);
            EXPECT_EQ(text(identification, 30, 40), c.softwareAfter);
        }
    }
}

TEST(BootLoader, PacesItsRepliesAt38400)
{
    AcceptorOptions options = fastOptions(5);
    options.pacing = true;
    options.startInBootLoader = true;
    EmulatorRig rig(options);
    rig.line().setSpeed(38400);
    constexpr int kPolls = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPolls; ++i) ASSERT_EQ(rig.ask(0x06).size(), 46u);
    const auto took = std::chrono::steady_clock::now() - start;
    // Ten bits a byte, the poll heard and the reply sent: no sooner than at 38400 baud. No upper bound: a
    // loaded machine may take any time longer.
    const auto wire38400 = std::chrono::microseconds(kPolls * (6 + 46) * 10 * 1000000LL / 38400);
    EXPECT_GE(took, wire38400);
}

}  // namespace
}  // namespace kovrin::emulator::test
