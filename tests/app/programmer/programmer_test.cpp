// The two programmers behind the window's read, write and update actions:
// what each does on its device, in order, and what it refuses before
// anything is sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/config/eeprom_map.h"
#include "app/config/screen_values.h"
#include "app/programmer/programmer.h"
#include "tests/app/link/fake_link.h"
#include "tests/app/module/fake_module.h"

namespace kovrin {
namespace {

using Log = std::vector<std::string>;

// The session's own displays play no part here.
class QuietSessionHost : public AcceptorSessionHost {
public:
    void ShowLinkLost() override {}
    void Reconnect() override {}
    void OpenPortFlashSpeed() override {}
    void PollTickChecked() override {}
    // A fixed local time keeps any stamp the session takes the same on every run.
    LocalTime LocalNow() const override { return {2024, 3, 9, 14, 25}; }
    void ShowIdentification(const IdentifiedAcceptor&) override {}
    void ShowFactoryRevisions(const std::string&, const std::string&) override {}
    void ShowCalibration(bool) override {}
    void FactoryCopyOutOfReach(int32_t) override {}
    void ShowConfiguration() override {}
    void ShowConfigurationRead() override {}
    void ReportShortConfiguration(int, int) override {}
    void ConfigurationWriteRefused() override {}
    void WaitForReboot(int) override {}
    void ConfigurationWriteUnconfirmed() override {}
    void ShowAuditReply(const Bytes&) override {}
    void ShowDeviceProgrammed() override {}
    void DateStampGivenUp() override {}
    void UpdateVerified() override {}
    void ReportFlashResult(int32_t, int32_t) override {}
    void UpdateAbandoned() override {}
    void ShowStatus(const std::string&) override {}
    void ShowProgress(int) override {}
    void ShowDeviceChecksum(const std::string&) override {}
    void CountBlockRetry() override {}
    void CountBootstrapRetry() override {}
    void ButtonsBusy() override {}
};

// Writes what the programmer has the window do into the same log as the port and the timers.
class LoggingWindow : public SerialProgrammerHost {
public:
    // Window actions go into the same log as the port and the timers, so a test can check their
    // order against each other.
    LoggingWindow(Log& log, AcceptorSession& session) : log_(log), session_(session) {}

    void Message(const std::string& text) override { log_.push_back("message " + text); }
    void EnableButtons(bool enabled) override { log_.push_back(enabled ? "buttons on" : "buttons off"); }
    void PortReopening() override { log_.push_back("exchange ends"); }
    void ShowDisconnected() override { log_.push_back("disconnected"); }
    void PortOpened() override { log_.push_back("port opened"); }
    void PortNotOpened() override { log_.push_back("port not opened"); }
    void UpdateStarting() override { log_.push_back("update starting"); }
    // This forwards to the session instead of logging, so the port's own "open" line shows the
    // speed chosen.
    void OpenPortFlashSpeed() override { session_.OpenPort(1, true); }
    void UpdateDidNotStart() override { log_.push_back("update did not start"); }
    void UpdateUnderWay() override { log_.push_back("update under way"); }

private:
    Log& log_;
    AcceptorSession& session_;
};

// Members are built in declaration order. The log must come before the port and timers that hold
// it, and the session before the window and programmer that take it.
struct SerialProgrammerTest : ::testing::Test {
    Log log;
    test::LoggingPort port{log};
    test::LoggingTimer poll{log, "poll"};
    test::LoggingTimer guard{log, "guard"};
    QuietSessionHost sessionHost;
    ProgramState state;
    AcceptorSession session{port, poll, guard, sessionHost, state};
    LoggingWindow window{log, session};
    SerialProgrammer programmer{session, window};
};

// The defaults must load for the variant, and VariantCode is then set to it, so the record passes
// as one of that layout.
EepromRecord RecordOf(uint8_t variant)
{
    EepromRecord record{};
    EXPECT_TRUE(LoadEepromDefaults(record, variant));
    record.VariantCode = variant;
    return record;
}

// What a read and a write do before the request: no poll and no old reply meets the exchange. The port
// is only reopened: polling stays off, and nothing of the module or the programmer's choice is touched.
const Log TakingTheLink = {"buttons off", "poll off", "pause 20",     "exchange ends",
                           "pause 500",   "close",    "disconnected", "open 1 9600, N, 8, 1",
                           "port opened"};

TEST_F(SerialProgrammerTest, AConfigurationReadAsksOnAFreshLinkAndWaitsForTheReply)
{
    // After the link is taken, polling is turned off again, the request is written, and the 1500
    // guard is armed to wait for the reply. Nothing more happens until the reply arrives.
    programmer.ReadConfiguration({}, 5, EepromRecord{});
    Log expected = TakingTheLink;
    expected.insert(expected.end(), {"poll off", "write 27 00 06 FA 20 DC", "guard 1500"});
    EXPECT_EQ(log, expected);
}

// Polling starts whether or not the port opens. When it opens, "port opened" comes before "poll
// on"; when it does not, "port not opened" comes after.
TEST_F(SerialProgrammerTest, ConnectingOpensThePortAndPollsAlsoWhenItDoesNotOpen)
{
    const struct {
        bool opens;
        Log expected;
    } cases[] = {
        {true, {"disconnected", "open 3 9600, N, 8, 1", "port opened", "poll on"}},
        {false, {"disconnected", "open 3 9600, N, 8, 1", "poll on", "port not opened"}},
    };
    for (const auto& c : cases) {
        log.clear();
        port.opens = c.opens;
        programmer.Connect(3);
        EXPECT_EQ(log, c.expected) << (c.opens ? "opens" : "does not open");
    }
    // A read later reopens the port the window connected to.
    log.clear();
    port.opens = true;
    // The read reopens port 3, the one Connect was given, not the port 1 used elsewhere.
    programmer.ReadConfiguration({}, 5, EepromRecord{});
    EXPECT_NE(std::find(log.begin(), log.end(), "open 3 9600, N, 8, 1"), log.end());
}

TEST_F(SerialProgrammerTest, AnAcceptorWithoutLayoutIsNeitherReadNorWrittenAndPollingGoesOn)
{
    const uint8_t noLayout = 1;
    ASSERT_FALSE(NoLayoutText(noLayout).empty());
    // Variant 1 has no layout, so the read only shows the message: the link is not taken and
    // polling is not touched.
    programmer.ReadConfiguration({}, noLayout, EepromRecord{});
    EXPECT_EQ(log, (Log{"message " + NoLayoutText(noLayout)}));

    log.clear();
    EepromRecord unknown{};
    unknown.VariantCode = noLayout;
    EepromImage image{};
    // Encoding fails for a record with no layout. The write shows that failure's own message with
    // "Nothing was sent." appended, then gives back the buttons and polling.
    const CodecResult encoded = EncodeEepromImage(unknown, image);
    ASSERT_FALSE(encoded);
    programmer.WriteConfiguration(unknown, {});
    EXPECT_EQ(log, (Log{"message " + encoded.message + "\nNothing was sent.", "buttons on", "poll on"}));
}

TEST_F(SerialProgrammerTest, OnlyARecordOfTheAttachedAcceptorsLayoutIsWritten)
{
    const struct {
        uint8_t record, acceptor;
        bool refused;
    } cases[] = {{5, 5, false}, {7, 7, false}, {6, 7, false}, {5, 7, true}, {7, 5, true}, {5, 1, true}};
    for (const auto& c : cases)
        EXPECT_EQ(!programmer.RecordRefusal(c.record, c.acceptor).empty(), c.refused)
            << int(c.record) << " to " << int(c.acceptor);
    // Asking about a refusal writes nothing to the log.
    EXPECT_TRUE(log.empty());
}

TEST_F(SerialProgrammerTest, AWriteGivenUpAfterTheLinkWasTakenPollsAgain)
{
    // Beginning a write takes the link exactly as a read does. Abandoning it afterwards only turns
    // polling back on.
    programmer.BeginConfigurationWrite();
    EXPECT_EQ(log, TakingTheLink);
    log.clear();
    programmer.AbandonConfigurationWrite();
    EXPECT_EQ(log, (Log{"poll on"}));
}

FirmwareImage Image(uint8_t variant = 5)
{
    // The image carries variant 5 by default, revision "0043", a checksum, the analysed flag, and
    // three blocks. These are the fields the programmers are shown checking.
    FirmwareImage image;
    image.ImageVariant = variant;
    image.revision = "0043";
    image.ImageChecksum = 0x1234;
    image.analysed = true;
    image.BlockTable = {{0, 0x02, {0x10, 0x00}}, {0x4000, 0x00, Bytes(128, 0xA5)}, {0, 0x01, {}}};
    return image;
}

TEST_F(SerialProgrammerTest, AnUpdateGoesOnOnlyAtTheBootLoadersSpeed)
{
    const FirmwareImage image = Image();
    // The serial programmer keeps no first image and does not configure a loaded one. It lets the
    // acceptor decide the image's use and refuses no image, not even an empty one.
    EXPECT_FALSE(programmer.KeepsFirstImage());
    EXPECT_FALSE(programmer.ConfiguresLoadedImage());
    EXPECT_EQ(programmer.UseOfLoadedImage(5), Programmer::ImageUse::FollowsAcceptor);
    EXPECT_EQ(programmer.FirmwareRefusal(FirmwareImage{}), "");
    // Every start runs the same steps: polling stops, a pause, the request, the 1500 guard, then
    // port 1 reopens at 38400.
    const Log start = {"poll off", "pause 500", "update starting", "write 27 00 0A F6 11 55 A0 55 88 C5",
                       "poll off", "guard 1500", "open 1 38400, N, 8, 1"};
    const struct {
        bool opens;
        Log after;
    } cases[] = {
        {true, {"update under way"}},
        {false, {"guard off", "update did not start", "poll on"}},
    };
    // When the port opens, the update goes on and FlashMode is set. When it does not, the guard is
    // cancelled, the window is told, and polling resumes with FlashMode clear.
    for (const auto& c : cases) {
        log.clear();
        port.opens = c.opens;
        programmer.WriteFirmware(image, true);
        Log expected = start;
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(log, expected) << (c.opens ? "opens" : "does not open");
        EXPECT_EQ(session.State().FlashMode, c.opens);
        // These reset the session so the second case starts from the normal speed with no update
        // pending.
        session.AbandonUpdate();
        session.LeaveBootLoaderSpeed();
    }
}

// ---- the programming module

class QuietModuleHost : public ModuleSessionHost {
public:
    // The host records every message text and the last record shown as read. Confirm always
    // agrees, so no question stops a write.
    Log Messages;
    EepromRecord Read{};
    void Message(const std::string& text, const std::string&) override { Messages.push_back(text); }
    bool Confirm(const std::string&) override { return true; }
    void ShowUnitConnected(bool) override {}
    void ShowModuleReady() override {}
    void ShowModuleGone() override {}
    void ShowFileList(const KduFileList&) override {}
    void SetProgressRange(int) override {}
    void SetProgress(int) override {}
    void ShowDownloadStatus(const std::string&) override {}
    void ShowConfigurationStatus(const std::string&, Outcome) override {}
    void ShowConfigurationRead(const EepromRecord& record) override { Read = record; }
    void ShowAuditFile(const Bytes&, AuditFileKind) override {}
    void EmptyAuditView() override {}
    void WorkStarted() override {}
    void WorkEnding() override {}
    void WorkEnded() override {}
    void KeepPainted() override {}
};

class LoggingModuleWindow : public ModuleProgrammerHost {
public:
    explicit LoggingModuleWindow(Log& log) : log_(log) {}
    // This sets what the next StartLibrary returns, so a test can make the library fail to start.
    bool starts = true;  // what the next library start answers

    void Message(const std::string& text) override { log_.push_back("message " + text); }
    void ShowModulePanel() override { log_.push_back("module panel"); }
    bool StartLibrary() override
    {
        log_.push_back("library start");
        return starts;
    }

private:
    Log& log_;
};

// The module session is built on the fake's exports. The serial link is set up alongside with its
// own logging port, because connecting the module has to rest that link.
struct ModuleProgrammerTest : ::testing::Test {
    test::FakeModule module;
    QuietModuleHost host;
    ModuleSession session{module.Exports(), host};
    Log log;
    test::LoggingPort port{log};
    test::LoggingTimer poll{log, "poll"};
    test::LoggingTimer guard{log, "guard"};
    QuietSessionHost linkHost;
    ProgramState state;
    AcceptorSession link{port, poll, guard, linkHost, state};
    LoggingModuleWindow window{log};
    ModuleProgrammer programmer{session, link, state, window};

    // Unit 0x51 arrives as a KDU and must open, so every test starts with a unit in use.
    void SetUp() override { ASSERT_EQ(session.UnitArrived(0x51, USB_DEVICE_KDU), ModuleSession::Arrival::Opened); }
};

TEST_F(ModuleProgrammerTest, ConnectingRestsTheSerialLinkAndStartsTheLibrary)
{
    const struct {
        bool starts;
        Log expected;
    } cases[] = {
        {true, {"poll off", "module panel", "library start"}},
        {false, {"poll off", "module panel", "library start", "message Failed to initialise"}},
    };
    for (const auto& c : cases) {
        log.clear();
        // Opening at the flash speed first shows that Connect leaves FlashMode clear. The log is
        // cleared again so only Connect's steps are compared.
        ASSERT_TRUE(link.OpenPort(1, true));
        log.clear();
        window.starts = c.starts;
        programmer.Connect(9);
        EXPECT_EQ(log, c.expected) << (c.starts ? "starts" : "does not start");
        EXPECT_FALSE(link.State().FlashMode) << "the next serial connection starts at the normal speed";
    }
}

TEST_F(ModuleProgrammerTest, OnlyAnImageOfAVariantTheModuleKnowsIsKeptAndSent)
{
    // The module programmer keeps the first image and configures a loaded one, and the attached
    // acceptor plays no part in its record check.
    EXPECT_TRUE(programmer.KeepsFirstImage());
    EXPECT_TRUE(programmer.ConfiguresLoadedImage());
    EXPECT_EQ(programmer.RecordRefusal(5, 7), "");  // the attached acceptor plays no part
    const struct {
        uint8_t variant;
        std::string revision;
        Programmer::ImageUse use;
        // Variants 5 and 7 are Ready and 6 is Unusable. A three-digit revision is refused even for
        // a Ready variant. Variant 0 is both unusable and refused, and 6 is unusable without being
        // refused.
        std::string refusal;
    } cases[] = {
        {5, "0043", Programmer::ImageUse::Ready, ""},
        {7, "0018", Programmer::ImageUse::Ready, ""},
        {6, "0018", Programmer::ImageUse::Unusable, ""},
        {5, "043", Programmer::ImageUse::Ready, "Bad Firmware revision"},
        {0, "0043", Programmer::ImageUse::Unusable, "Bad Firmware revision"},  // no variant shows no revision
    };
    for (const auto& c : cases) {
        FirmwareImage image = Image(c.variant);
        image.revision = c.revision;
        EXPECT_EQ(programmer.UseOfLoadedImage(c.variant), c.use) << int(c.variant);
        EXPECT_EQ(programmer.FirmwareRefusal(image), c.refusal) << int(c.variant) << " " << c.revision;
    }
}

TEST_F(ModuleProgrammerTest, TheFirmwareGoesAsTheFileOfTheImagesVariant)
{
    // A variant without a module file writes nothing and says nothing.
    programmer.WriteFirmware(Image(6), false);
    EXPECT_TRUE(module.Files.empty());
    EXPECT_TRUE(host.Messages.empty());

    // Variant 5 becomes exactly one module file with SarnelVariantId.
    programmer.WriteFirmware(Image(5), false);
    ASSERT_EQ(module.Files.size(), 1u);
    EXPECT_EQ(module.Files[0].Info.VariantId, SarnelVariantId);
    EXPECT_TRUE(host.Messages.empty());
}

TEST_F(ModuleProgrammerTest, TheConfigurationIsWrittenToTheModuleAndReadFromIt)
{
    // Nothing is held or released on the module around a write.
    const size_t callsBefore = module.Log.size();
    programmer.BeginConfigurationWrite();
    programmer.AbandonConfigurationWrite();
    EXPECT_EQ(module.Log.size(), callsBefore);

    // The second and third values come back as the file's setup and calibration revisions. The
    // file took 176 bytes, which is recorded as the EEPROM length.
    programmer.WriteConfiguration(RecordOf(5), {5, 0x12, 0x34});
    ASSERT_EQ(module.Files.size(), 1u);
    EXPECT_EQ(module.Files[0].Info.SetupRevision, 0x12);
    EXPECT_EQ(module.Files[0].Info.CalibrationRevision, 0x34);
    EXPECT_EQ(state.EepromLength, 176) << "the file took the layout's bytes";

    // What the module read from its acceptor is a file of its own kind.
    EepromRecord onModule = RecordOf(5);
    onModule.SerialNumber[0] = 'Q';
    EepromImage image{};
    ASSERT_TRUE(EncodeEepromImage(onModule, image));
    // A readable-config file is pushed with the same revisions and the first 176 bytes of an image
    // whose serial number starts with 'Q'. The list is then refreshed so the session sees it
    // before the read.
    module.Files.push_back({test::Entry(9, 0, KduReadableConfigKind, SarnelVariantId, "Tyx_Config.bin"),
                            Bytes(image.begin(), image.begin() + 176)});
    module.Files.back().Info.SetupRevision = 0x12;
    module.Files.back().Info.CalibrationRevision = 0x34;
    session.RefreshKduFileList(session.KduInUse);
    programmer.ReadConfiguration({5, 0x12, 0x34}, 5, EepromRecord{});
    EXPECT_EQ(host.Messages, Log{});
    // The 'Q' shows the record came from the module file rather than from the defaults.
    EXPECT_EQ(host.Read.SerialNumber[0], 'Q');
}

// A KDU plugged in while the write waits on the user becomes the one in use; the write is not its.
TEST_F(ModuleProgrammerTest, AConfigurationWriteGoesOnlyToTheUnitInUseWhenItBegan)
{
    // The write begins on 0x51, and then 0x52 arrives and becomes the unit in use.
    programmer.BeginConfigurationWrite();
    ASSERT_EQ(session.UnitArrived(0x52, USB_DEVICE_KDU), ModuleSession::Arrival::Opened);
    ASSERT_EQ(session.KduInUse, 0x52u);
    // Clearing the call log makes the next check prove the refused write made no call on the
    // module at all.
    module.Log.clear();
    programmer.WriteConfiguration(RecordOf(5), {5, 0x12, 0x34});
    EXPECT_EQ(host.Messages, Log{"The KDU in use changed; nothing was written to it."});
    EXPECT_TRUE(module.Files.empty());
    EXPECT_TRUE(module.Log.empty());

    // The next write begins on the unit in use and goes to it.
    programmer.BeginConfigurationWrite();
    // Beginning again ties the write to 0x52, so it now goes through and makes one file.
    programmer.WriteConfiguration(RecordOf(5), {5, 0x12, 0x34});
    EXPECT_EQ(module.Files.size(), 1u);
}

}  // namespace
}  // namespace kovrin
