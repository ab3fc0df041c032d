// The module's filing system through its commands: a file's life from create
// to delete, and the status each misuse earns.

#include "emulators/usb/module_emulator.h"
#include "tests/emulators/usb/emulator_fixture.h"

namespace kovrin::emulator::usb::testing {
namespace {

// A create request: variant, value 1, value 2, kind, setup, calibration,
// value 3, value 4, class, and the 29 name bytes.
Bytes CreateRequest(const std::string& name, uint8_t fileClass = 0, uint16_t kind = 1)
{
    // The request is the create byte followed by 23 header bytes that the directory entry later
    // echoes back, with the kind sent high byte first, so the default kind 1 appears there as 0x00
    // 0x01.
    Bytes r = {0x36, 0x04, 0x00, 0x00, 0x00, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24,
               uint8_t(kind >> 8), uint8_t(kind), 0x00, 0x2A, 0x01, 0x05, 0x31, 0x32, 0x41, 0x42, fileClass};
    // The name field is always 29 bytes, zero-padded; a longer name would overrun this copy.
    Bytes n(29, 0);
    std::copy(name.begin(), name.end(), n.begin());
    return Join(r, n);
}

// Writes carry no length or offset; each one appends to the file that is currently open.
Bytes WriteRequest(const Bytes& data) { return Join({0x37}, data); }

class ModuleFilesTest : public EmulatorTest {
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        ModuleOptions options;
        // 1000 bytes of space is the limit that NoSpaceLeavesTheFileAsItWas fills exactly (900 +
        // 100) and that the formatted free-space reply reports as 0x03E8.
        options.Capacity = 1000;
        module_ = std::make_shared<ModuleEmulator>(options);
        Plug(module_);
    }

    // Creates, writes in pieces of at most 128 bytes and closes.
    void Store(const std::string& name, const Bytes& contents)
    {
        ASSERT_EQ(Exchange(CreateRequest(name)), Bytes{0});
        // With 300 bytes this sends pieces of 128, 128 and 44. An empty contents vector sends no
        // write, so the file is only created and closed.
        for (size_t at = 0; at < contents.size(); at += 128) {
            Bytes piece(contents.begin() + at, contents.begin() + std::min(contents.size(), at + 128));
            ASSERT_EQ(Exchange(WriteRequest(piece)), Bytes{0});
        }
        ASSERT_EQ(Exchange({0x38}), Bytes{0});
    }

    std::shared_ptr<ModuleEmulator> module_;
};

TEST_F(ModuleFilesTest, FileFromCreateToDelete)
{
    Bytes contents = Pattern(300);
    Store("Tyx_Config.bin", contents);

    // Directory requests take a big-endian index; index 0 is the first entry.
    Bytes entry = Exchange({0x3A, 0x00, 0x00});
    // The entry is 63 bytes: status, the file number, the 23 header bytes from the create, the 29
    // name bytes, then a 4-byte big-endian sum of the contents and a 4-byte big-endian size
    // (0x012C = 300).
    Bytes expected = {0x00, 0x00, 0x01,                          // status, file number 1
                      0x04, 0x00, 0x00, 0x00, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24,
                      0x00, 0x01, 0x00, 0x2A, 0x01, 0x05, 0x31, 0x32, 0x41, 0x42, 0x00};
    Bytes name(29, 0);
    std::string text = "Tyx_Config.bin";
    std::copy(text.begin(), text.end(), name.begin());
    uint32_t sum = 0;
    for (uint8_t b : contents)
        sum += b;
    expected = Join(Join(expected, name), {uint8_t(sum >> 24), uint8_t(sum >> 16), uint8_t(sum >> 8), uint8_t(sum),
                                           0x00, 0x00, 0x01, 0x2C});
    EXPECT_EQ(entry, expected);
    EXPECT_EQ(Exchange({0x3A, 0x00, 0x01}), Bytes{5});  // past the end

    // Read back in pieces of at most 255 bytes, then status-only replies.
    ASSERT_EQ(Exchange({0x33, 0x00, 0x01}), Bytes{0});
    // Each read returns a status byte followed by up to 255 data bytes, so 300 bytes arrive as 255
    // and then 45.
    Bytes first = Exchange({0x34});
    Bytes second = Exchange({0x34});
    EXPECT_EQ(first, Join({0}, Bytes(contents.begin(), contents.begin() + 255)));
    EXPECT_EQ(second, Join({0}, Bytes(contents.begin() + 255, contents.end())));
    // Once the contents are used up, further reads still succeed but carry no data.
    EXPECT_EQ(Exchange({0x34}), Bytes{0});
    EXPECT_EQ(Exchange({0x34}), Bytes{0});
    EXPECT_EQ(Exchange({0x38}), Bytes{0});

    // After the delete, index 0 is past the end and the emulator's list of files is empty.
    EXPECT_EQ(Exchange({0x39, 0x00, 0x01}), Bytes{0});
    EXPECT_EQ(Exchange({0x3A, 0x00, 0x00}), Bytes{5});
    EXPECT_TRUE(module_->Files().empty());
}

// A piece that fills the host's 256-byte read is followed by no zero-length
// packet, as a module does, unless the module is made to send one: a longer
// read then runs on into the next reply.
TEST_F(ModuleFilesTest, AFullPieceEndsWithAZeroLengthPacketOnlyWhenMadeTo)
{
    // The second pass replaces the plugged module, so its handles are closed and the old one is
    // unplugged before the new one is plugged.
    for (bool zeroLengthPacket : {false, true}) {
        SCOPED_TRACE(zeroLengthPacket ? "made to send one" : "as a module does");
        if (zeroLengthPacket) {
            CloseHandles();
            Bus().Unplug(port_);
            machine_->WaitIdle();
            ModuleOptions options;
            options.ZeroLengthPacketAfterFullReply = true;
            module_ = std::make_shared<ModuleEmulator>(options);
            ASSERT_NO_FATAL_FAILURE(Plug(module_));
        }
        Bytes contents = Pattern(300);
        Store("a.bin", contents);
        ASSERT_EQ(Exchange({0x33, 0x00, 0x01}), Bytes{0});
        ASSERT_EQ(Send({0x34}), Status::Success);
        // The second request is queued before anything is read, so that its reply is already
        // waiting when the read runs on.
        ASSERT_EQ(Send({0x10}), Status::Success);
        Bytes reply(4096);
        size_t read = 0;
        ASSERT_EQ(ReadSync(in_, reply.data(), reply.size(), &read), Status::Success);
        reply.resize(read);
        Bytes piece = Join({0}, Bytes(contents.begin(), contents.begin() + 255));
        // Without the zero-length packet, the 4096-byte read is not ended by the full 256-byte
        // piece and also takes the 6-byte reply to the second request.
        EXPECT_EQ(reply, zeroLengthPacket ? piece : Join(piece, {0x00, 0x00, 0x01, 0x00, 0x01, 0x01}));
    }
}

TEST_F(ModuleFilesTest, NumbersAreReusedAndTheDirectoryKeepsItsOrder)
{
    Store("a", {1});
    Store("b", {2});
    Store("c", {3});
    // Deleting number 1 frees it; "d" then takes 1 again but is listed last, after "b" and "c".
    ASSERT_EQ(Exchange({0x39, 0x00, 0x01}), Bytes{0});
    Store("d", {4});
    std::vector<std::pair<uint16_t, std::string>> listed;
    for (const ModuleFile& f : module_->Files())
        listed.push_back({f.Number, f.NameText()});
    EXPECT_EQ(listed, (std::vector<std::pair<uint16_t, std::string>>{{2, "b"}, {3, "c"}, {1, "d"}}));
    Bytes entry = Exchange({0x3A, 0x00, 0x02});
    // Index 2 is "d", the third entry in directory order, not file number 2.
    ASSERT_EQ(entry.size(), 63u);
    EXPECT_EQ(entry[1] << 8 | entry[2], 1);
}

TEST_F(ModuleFilesTest, StatusesOfMisuse)
{
    struct Step {
        const char* What;
        Bytes Request;
        Bytes Reply;
    };
    Store("kept", Pattern(10));
    // The steps share one module and run in order. "kept" is number 1 and "new" becomes number 2,
    // so the later opens and deletes depend on the steps before them.
    const Step steps[] = {
        {"write with no file created", WriteRequest({1}), {5}},
        {"close with no file open", {0x38}, {5}},
        {"read with no file open", {0x34}, {5}},
        {"open of an unknown number", {0x33, 0x00, 0x09}, {5}},
        {"delete of an unknown number", {0x39, 0x01, 0x01}, {5}},
        {"create", CreateRequest("new"), {0}},
        {"create while one is open", CreateRequest("other"), {3}},
        {"open while one is open", {0x33, 0x00, 0x01}, {3}},
        {"read of a file open for writing", {0x34}, {5}},
        {"delete of the open file", {0x39, 0x00, 0x02}, {3}},
        {"delete of another file", {0x39, 0x00, 0x01}, {0}},
        {"close", {0x38}, {0}},
        {"open", {0x33, 0x00, 0x02}, {0}},
        {"write to a file open for reading", WriteRequest({1}), {5}},
        {"close after reading", {0x38}, {0}},
    };
    for (const Step& s : steps)
        EXPECT_EQ(Exchange(s.Request), s.Reply) << s.What;
}

TEST_F(ModuleFilesTest, NoSpaceLeavesTheFileAsItWas)
{
    Store("big", Pattern(900));
    ASSERT_EQ(Exchange(CreateRequest("small")), Bytes{0});
    EXPECT_EQ(Exchange(WriteRequest(Pattern(100))), Bytes{0});
    // Status 2 refuses the byte that would exceed 1000 in total, and the 100 bytes already written
    // stay.
    EXPECT_EQ(Exchange(WriteRequest(Pattern(1))), Bytes{2});
    // The reply is a status byte followed by a 4-byte big-endian count of free bytes, here 0.
    EXPECT_EQ(Exchange({0x3B}), (Bytes{0, 0, 0, 0, 0}));
    EXPECT_EQ(Exchange({0x38}), Bytes{0});
    EXPECT_EQ(module_->Files().back().Contents.size(), 100u);
    ASSERT_EQ(Exchange({0x39, 0x00, 0x01}), Bytes{0});
    // 0x0384 is 900, which is the freed space of "big"; the 100 bytes of "small" are still
    // counted.
    EXPECT_EQ(Exchange({0x3B}), (Bytes{0, 0x00, 0x00, 0x03, 0x84}));  // 900 bytes free
}

TEST_F(ModuleFilesTest, CorruptFilingSystemUntilFormatted)
{
    Store("kept", Pattern(10));
    // Marking the files corrupt goes straight to the emulator and not through a request.
    module_->WithFiles([](ModuleFiles& files) { files.SetCorrupt(true); });
    const Bytes refused[] = {{0x30}, {0x3A, 0x00, 0x00}, CreateRequest("x"), {0x33, 0x00, 0x01}, {0x39, 0x00, 0x01}};
    for (const Bytes& request : refused)
        EXPECT_EQ(Exchange(request), Bytes{6}) << int(request[0]);
    // After 0x31 the refused requests work again, the directory is empty and all 1000 bytes are
    // free.
    EXPECT_EQ(Exchange({0x31}), Bytes{0});
    EXPECT_EQ(Exchange({0x30}), Bytes{0});
    EXPECT_EQ(Exchange({0x3A, 0x00, 0x00}), Bytes{5});
    EXPECT_EQ(Exchange({0x3B}), (Bytes{0, 0x00, 0x00, 0x03, 0xE8}));
}

}  // namespace
}  // namespace kovrin::emulator::usb::testing
