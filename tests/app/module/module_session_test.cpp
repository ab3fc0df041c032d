// The module's flows against a module in memory: the order of the library
// calls, what the user is told, and what a failure leaves on the module.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/config/eeprom_map.h"
#include "app/module/audit_files.h"
#include "app/module/module_session.h"
#include "tests/app/module/fake_module.h"

namespace kovrin {
namespace {

using test::Entry;
using test::FakeFile;
using test::FakeModule;
using Call = FakeModule::Call;
using Log = std::vector<std::string>;

// Handle under which the KDU under test arrives; tests use Unit + 1 as a second handle that was
// never opened, or as a second KDU plugged in meanwhile.
constexpr UsbDevice Unit = 0x51;

// Writes down what the session shows, in order; answers confirmations with `confirm`.
class RecordingHost : public ModuleSessionHost {
public:
    // One string per host call, in call order. Tests compare it whole, or filter it by prefix with
    // Only.
    Log Shown;
    std::vector<std::string> Messages;  // the message texts alone
    // Returned by Confirm. Set it false to see a question declined: the erase test then expects no
    // module call at all.
    bool confirm = true;
    // Runs inside Confirm after the question is logged and before the answer returns. This lets a
    // test change the unit in use while a question is still open.
    std::function<void()> DuringConfirm;
    // Runs after the text is logged. A unit arriving from here therefore appears in Shown after
    // the message that let it in.
    std::function<void(const std::string&)> DuringMessage;  // as a box lets device notices through
    // Last record given to ShowConfigurationRead; it is value-initialised, so a test that reads
    // nothing sees zeros.
    EepromRecord Read{};
    // Bytes of the last audit file shown, compared against the file's contents to prove the whole
    // file was read.
    Bytes AuditShown;

    // The title is appended only when it is non-empty, so a bare message logs as "message Error -
    // Open Failed" and a titled one as "message text | title".
    void Message(const std::string& text, const std::string& title) override
    {
        Messages.push_back(text);
        Shown.push_back("message " + text + (title.empty() ? "" : " | " + title));
        if (DuringMessage)
            DuringMessage(text);
    }
    // The question is logged before DuringConfirm runs, so the log keeps it even when the callback
    // removes the unit.
    bool Confirm(const std::string& text) override
    {
        Shown.push_back("confirm " + text);
        if (DuringConfirm)
            DuringConfirm();
        return confirm;
    }
    // The flag separates a fresh arrival ("connected arrived") from choosing an already open unit
    // again ("connected").
    void ShowUnitConnected(bool arrived) override { Shown.push_back(arrived ? "connected arrived" : "connected"); }
    void ShowModuleReady() override { Shown.push_back("ready"); }
    void ShowModuleGone() override { Shown.push_back("gone"); }
    // Only the row count is kept. After an erase, "list 0" means the fresh listing found no rows.
    void ShowFileList(const KduFileList& files) override { Shown.push_back("list " + std::to_string(files.Lines.size())); }
    void SetProgressRange(int maximum) override { Shown.push_back("range " + std::to_string(maximum)); }
    void SetProgress(int value) override { Shown.push_back("progress " + std::to_string(value)); }
    void ShowDownloadStatus(const std::string& text) override { Shown.push_back("status " + text); }
    // The Outcome is dropped; tests check only the status text.
    void ShowConfigurationStatus(const std::string& text, Outcome) override { Shown.push_back("config " + text); }
    void ShowConfigurationRead(const EepromRecord& record) override
    {
        Read = record;
        Shown.push_back("configuration read");
    }
    void ShowAuditFile(const Bytes& file, AuditFileKind kind) override
    {
        AuditShown = file;
        // Any kind other than Sarnel logs as "audit Tekra".
        Shown.push_back(kind == AuditFileKind::Sarnel ? "audit Sarnel" : "audit Tekra");
    }
    void EmptyAuditView() override { Shown.push_back("audit emptied"); }
    void WorkStarted() override { Shown.push_back("busy"); }
    void WorkEnding() override { Shown.push_back("ending"); }
    void WorkEnded() override { Shown.push_back("idle"); }
    // Records nothing, so repaint requests never disturb the expected sequences in Shown.
    void KeepPainted() override {}
};

// The entries of `log` that start with `prefix`.
Log Only(const Log& log, const std::string& prefix)
{
    Log found;
    for (const std::string& s : log)
        if (s.rfind(prefix, 0) == 0)
            found.push_back(s);
    return found;
}

// Takes the calls by value and removes every entry equal to dropped, leaving the caller's log
// untouched. Tests use it to ignore Enum calls, whose count depends on how many files a listing
// met.
std::vector<Call> Without(std::vector<Call> calls, Call dropped)
{
    std::erase(calls, dropped);
    return calls;
}

// Member order matters: module and host are declared before session, so both exist when the
// session is built from module.Exports() and a reference to host.
struct SessionTest : ::testing::Test {
    FakeModule module;
    RecordingHost host;
    ModuleSession session{module.Exports(), host};

    // A KDU taken into use, its files listed; the logs start afterwards.
    void Arrive()
    {
        // ASSERT inside a helper ends only Arrive, not the calling test. The tests that call
        // Arrive then go on with whatever state it reached.
        ASSERT_EQ(session.UnitArrived(Unit, USB_DEVICE_KDU), ModuleSession::Arrival::Opened);
        ASSERT_EQ(session.KduInUse, Unit);
        // The three logs are cleared so each test's expectations count only what follows the
        // arrival. module.Calls is not cleared and keeps counting, which is why later spoils are
        // keyed on module.Calls[...] + n.
        host.Shown.clear();
        host.Messages.clear();
        module.Log.clear();
    }

    // Files must be added before Arrive for the arrival listing to include them.
    void Add(const KduFileInfo& info, Bytes data = {})
    {
        module.Files.push_back({info, std::move(data)});
    }
};

// ---- units

TEST_F(SessionTest, AKduArrivingIsOpenedCheckedAndListed)
{
    // A single file whose name is the Sarnel audit file's name; its id, 1, is the one the listing
    // should report as the audit file.
    Add(Entry(1, 0, 1, SarnelVariantId, "TyxAuditData.bin"), {0});
    EXPECT_EQ(session.UnitArrived(Unit, USB_DEVICE_KDU), ModuleSession::Arrival::Opened);
    EXPECT_EQ(session.KduInUse, Unit);
    EXPECT_FALSE(session.KduListStale);
    EXPECT_EQ(session.KduFiles.AuditFileId, 1);
    // A file left open by an unplug is closed before anything else.
    EXPECT_EQ(module.Log, (std::vector<Call>{Call::OpenDevice, Call::GetFWRev, Call::Close, Call::Enum, Call::Enum}));
    // The arrival is reported first, then the listing of one row, then readiness.
    EXPECT_EQ(host.Shown, (Log{"connected arrived", "list 1", "ready"}));
}

TEST_F(SessionTest, AUnitThatCannotBeUsedIsNotTakenIntoUse)
{
    // Each case names the call to spoil and the result it gets. A result of 0 spoils nothing,
    // which lets the "old software" and "an RDU" cases run against a sound module.
    const struct {
        const char* what;
        int32_t type;
        uint8_t software;
        Call spoilt;
        UsbResult result;
        ModuleSession::Arrival arrival;
        Log shown;
        std::vector<Call> calls;
    } cases[] = {
        {"old software", USB_DEVICE_KDU, 4, Call::Enum, 0, ModuleSession::Arrival::Refused,
         {"message KDU software needs to be updated.  Cannot connect to KDU. | Old KDU App software"},
         {Call::OpenDevice, Call::GetFWRev, Call::CloseDevice}},
        {"open fails", USB_DEVICE_KDU, 5, Call::OpenDevice, USB_RESULT_OPEN_FAILED, ModuleSession::Arrival::NotOpened,
         {"message Error - Open Failed"}, {Call::OpenDevice}},
        {"a Knurl", USB_DEVICE_KNURL, 5, Call::GetFWRev, USB_RESULT_WRONG_DEVICE_TYPE, ModuleSession::Arrival::Opened,
         {"message Error - Invalid command for product"}, {Call::OpenDevice, Call::GetFWRev}},
        {"an RDU", USB_DEVICE_RDU, 5, Call::Enum, 0, ModuleSession::Arrival::Opened, {}, {Call::OpenDevice, Call::GetFWRev}},
    };
    // Each case builds its own module, host and session, so spoils, logs and the unit in use
    // cannot carry over between cases.
    for (const auto& c : cases) {
        FakeModule m;
        RecordingHost h;
        ModuleSession s{m.Exports(), h};
        m.Software = c.software;
        // Spoils are keyed by call and occurrence; {c.spoilt, 1} spoils the first call of that
        // kind. The value gives the link result and the module's status.
        if (c.result)
            m.Spoils[{c.spoilt, 1}] = {c.result, 0};
        EXPECT_EQ(s.UnitArrived(Unit, c.type), c.arrival) << c.what;
        EXPECT_EQ(s.KduInUse, 0u) << c.what;
        EXPECT_EQ(h.Shown, c.shown) << c.what;
        EXPECT_EQ(m.Log, c.calls) << c.what;
        // No case leaves a unit in use, so choosing the handle is refused in every one.
        EXPECT_FALSE(s.ChooseUnit(Unit)) << c.what;
    }
}

TEST_F(SessionTest, OnlyTheUnitInUseTakesTheModuleScreenWithIt)
{
    Arrive();
    // Removing a handle other than the one in use changes nothing and shows nothing.
    session.UnitRemoved(Unit + 1);
    EXPECT_EQ(session.KduInUse, Unit);
    EXPECT_TRUE(host.Shown.empty());

    // A failed close is reported, and the unit is gone all the same.
    module.Spoils[{Call::CloseDevice, 2}] = {USB_RESULT_BAD_HANDLE, 0};
    session.UnitRemoved(Unit);
    // The close error is shown before the module screen goes away.
    EXPECT_EQ(host.Shown, (Log{"message Error - Bad Handle", "gone"}));
    EXPECT_EQ(session.KduInUse, 0u);
    // After removal the listing counts as stale and the audit file id returns to -1. A later
    // create must therefore list again before relying on them.
    EXPECT_TRUE(session.KduListStale);
    EXPECT_EQ(session.KduFiles.AuditFileId, -1);
    EXPECT_FALSE(session.ChooseUnit(Unit));
}

TEST_F(SessionTest, ChoosingAUnitAgainListsItAgainUnlessATransferRuns)
{
    Arrive();
    EXPECT_TRUE(session.ChooseUnit(Unit));
    // Choosing again relists without "arrived": an empty module gives "list 0" between "connected"
    // and "ready".
    EXPECT_EQ(host.Shown, (Log{"connected", "list 0", "ready"}));
    session.ModuleBusy = true;
    // While ModuleBusy is set, choosing the unit is refused, so a transfer in progress is never
    // interrupted by a relist.
    EXPECT_FALSE(session.ChooseUnit(Unit));
    session.ModuleBusy = false;
    // Stopping the library drops the unit in use, and choosing it afterwards fails.
    session.LibraryStopped();
    EXPECT_EQ(session.KduInUse, 0u);
    EXPECT_FALSE(session.ChooseUnit(Unit));
}

// ---- erase

TEST_F(SessionTest, EraseAsksFirstThenErasesAndListsAgain)
{
    Add(Entry(7, 0, 2, SarnelVariantId, "Tyx_Config.bin"), {1, 2});
    Arrive();
    // The row is copied, so it stays valid after the erase relists and replaces KduFiles.Lines.
    const KduFileRow line = session.KduFiles.Lines.at(0);

    host.confirm = false;
    session.ConfirmEraseKduFile(line);
    // The question quotes the file name. Declining it makes no module call.
    EXPECT_EQ(host.Shown, (Log{"confirm Confirm erase file \"Tyx_Config.bin\""}));
    EXPECT_TRUE(module.Log.empty());

    host.confirm = true;
    host.Shown.clear();
    session.ConfirmEraseKduFile(line);
    // A confirmed erase makes exactly one Delete; the Enum calls of the relist are filtered out.
    EXPECT_EQ(Without(module.Log, Call::Enum), (std::vector<Call>{Call::Delete}));
    EXPECT_EQ(host.Shown, (Log{"confirm Confirm erase file \"Tyx_Config.bin\"", "list 0"}));
    EXPECT_TRUE(module.Files.empty());
}

TEST_F(SessionTest, AnEraseAnsweredAfterTheUnitChangedErasesNothing)
{
    Add(Entry(7, 0, 2, SarnelVariantId, "Tyx_Config.bin"), {1, 2});
    Arrive();
    // The unit is removed while the question is open. The session must check the unit in use again
    // after the answer, not before asking.
    host.DuringConfirm = [&] { session.UnitRemoved(Unit); };
    session.ConfirmEraseKduFile(session.KduFiles.Lines.at(0));
    EXPECT_EQ(host.Messages,
              (std::vector<std::string>{"The KDU that file was on is no longer the one in use; nothing was erased."}));
    // No Delete reaches the module, and the file is still listed on it.
    EXPECT_EQ(module.Calls[Call::Delete], 0);
    EXPECT_EQ(module.Files.size(), 1u);
}

// Whatever the reply, the module may have erased the file: an erase that did not report success lists it again.
TEST_F(SessionTest, AnEraseThatDidNotReportSuccessSaysSoAndListsTheModuleAgain)
{
    const struct {
        const char* what;
        FakeModule::Spoil spoil;
        std::string message;
        // Number of files the module still holds after the failed erase. The third Spoil field set
        // to true makes the fake erase the file despite the error reply.
        size_t left;
    } cases[] = {
        {"refused", {0, 5}, "File Delete Error", 1},
        {"reply lost, not erased", {USB_RESULT_TIME_OUT, 0}, "Error - Link Time out ", 1},
        {"reply lost, erased", {USB_RESULT_TIME_OUT, 0, true}, "Error - Link Time out ", 0},
        {"transfer failed, erased", {USB_RESULT_LINK_FAILED, 0, true}, "Error - Link Failed", 0},
    };
    for (const auto& c : cases) {
        FakeModule m;
        RecordingHost h;
        ModuleSession s{m.Exports(), h};
        m.Files.push_back({Entry(3, 0, 2, SarnelVariantId, "Tyx_Config.bin"), {1}});
        s.UnitArrived(Unit, USB_DEVICE_KDU);
        ASSERT_TRUE(s.KduFiles.SarnelConfigPresent) << c.what;
        h.Shown.clear();
        m.Log.clear();
        // Only the first Delete is spoiled, so the relist that follows runs on a sound link.
        m.Spoils[{Call::Delete, 1}] = c.spoil;
        s.DeleteKduFile(3);
        // Each failure shows its message and then a fresh listing. The count in "list" follows
        // what the module really holds, not what the reply said.
        EXPECT_EQ(h.Shown, (Log{"message " + c.message, "list " + std::to_string(c.left)})) << c.what;
        // The Delete comes first, then the relist: left + 1 Enum calls and nothing else.
        EXPECT_EQ(m.Log.front(), Call::Delete) << c.what;
        EXPECT_EQ(Without(m.Log, Call::Delete), std::vector<Call>(c.left + 1, Call::Enum)) << c.what;
        // The Sarnel config flag is rebuilt from the fresh listing, so it stays set only when the
        // file survived.
        EXPECT_EQ(s.KduFiles.SarnelConfigPresent, c.left == 1) << c.what;
        // The relist after the failure reads to its end, so the list is not left stale.
        EXPECT_FALSE(s.KduListStale) << c.what;
    }
}

// ---- firmware

FirmwareImage SarnelImage(const std::string& revision = "0043")
{
    FirmwareImage image;
    image.ImageVariant = 5;
    image.revision = revision;
    // This checksum value can be seen in the expected tail of the file text below, as the digits
    // 1234.
    image.ImageChecksum = 0x1234;
    image.analysed = true;
    // Three blocks, the second carrying 128 bytes. The expected write count and progress steps
    // below depend on this table.
    image.BlockTable = {{0, 0x02, {0x10, 0x00}}, {0x4000, 0x00, Bytes(128, 0xA5)}, {0, 0x01, {}}};
    return image;
}

TEST_F(SessionTest, TheFirmwareBecomesOneHexFileNamedAfterItsRevision)
{
    Arrive();
    session.DownloadFirmwareToKdu(SarnelVariantId, SarnelImage(), {2012, 3, 5, 14, 7});
    ASSERT_EQ(module.Files.size(), 1u);
    const FakeFile& file = module.Files[0];
    // The revision string 0043, read as hexadecimal, is 67, written as three digits. The refusal
    // test's 03E8 would be 1000, which does not fit.
    EXPECT_EQ(std::string(file.Info.FileName), "Ver   067 TYX_FW.HEX");
    EXPECT_EQ(file.Info.VariantId, SarnelVariantId);
    const std::string text(file.Data.begin(), file.Data.end());
    EXPECT_EQ(text.substr(0, 15), ":020000021000EC");
    // Revision 0043 of a Sarnel image is dated by the day count: 794 days after 1 January 2010.
    EXPECT_EQ(text.substr(text.size() - 36), ":020000011234B7:050000091A03000000D5");
    // One create, the writes of 126 characters at most, one close; then the list again.
    std::vector<Call> calls = Without(module.Log, Call::Enum);
    EXPECT_EQ(calls.front(), Call::Create);
    EXPECT_EQ(calls.back(), Call::Close);
    // Seven writes in all. Changing the block table or the 126-character limit changes this count.
    EXPECT_EQ(module.Calls[Call::Write], 1 + 3 + 1 + 1 + 1);
    EXPECT_EQ(module.Log.back(), Call::Enum);
    EXPECT_EQ(Only(host.Shown, "status"), (Log{"status Downloading to KDU...", "status Download complete"}));
    // After the opening 0, the seven entries match the seven writes counted above; the three
    // writes grouped second all report 2. The final 100 is set only after the range switches to
    // 100.
    EXPECT_EQ(Only(host.Shown, "progress"),
              (Log{"progress 0", "progress 1", "progress 2", "progress 2", "progress 2", "progress 3", "progress 3",
                   "progress 3", "progress 100"}));
    // The range is the block count, 3, during the writes, then 100 for the finish.
    EXPECT_EQ(Only(host.Shown, "range"), (Log{"range 3", "range 100"}));
    EXPECT_TRUE(host.Messages.empty());
    EXPECT_TRUE(session.KduFiles.SarnelFirmwarePresent);
    // The busy flag is cleared when the download ends, so the unit can be chosen and listed again.
    EXPECT_FALSE(session.ModuleBusy);
}

TEST_F(SessionTest, AFirmwareDownloadIsRefusedBeforeAnythingIsSent)
{
    const struct {
        const char* what;
        uint32_t variantId;
        std::string revision;
        std::string message;
    } cases[] = {
        {"a second file of the variant", SarnelVariantId, "0043",
         "Cannot have more than one firmware file for a Tyx BA | Firmware already loaded"},
        {"a revision beyond three digits", TekraVariantId, "03E8",
         "The firmware revision 03E8 does not fit the three digits of the module's file name; nothing was written."},
    };
    for (const auto& c : cases) {
        FakeModule m;
        RecordingHost h;
        ModuleSession s{m.Exports(), h};
        // The held firmware file is a Sarnel one. The Tekra case therefore passes the
        // one-file-per-variant check and reaches the revision check.
        m.Files.push_back({Entry(1, KduApplication, 0, SarnelVariantId, "Ver   067 TYX_FW.HEX"), {}});
        s.UnitArrived(Unit, USB_DEVICE_KDU);
        m.Log.clear();
        s.DownloadFirmwareToKdu(c.variantId, SarnelImage(c.revision), {2020, 1, 1, 0, 0});
        EXPECT_EQ(h.Shown.back(), "message " + c.message) << c.what;
        // Both refusals come before any module call: the log, cleared after arrival, stays empty.
        EXPECT_TRUE(m.Log.empty()) << c.what;
    }
}

TEST_F(SessionTest, AFailedFirmwareDownloadErasesItsPartialFile)
{
    Arrive();
    // The third Write fails, so the partial file has some data on the module before the failure.
    module.Spoils[{Call::Write, 3}] = {USB_RESULT_WRITE_FAILED, 0};
    session.DownloadFirmwareToKdu(SarnelVariantId, SarnelImage(), {2020, 1, 1, 0, 0});
    EXPECT_TRUE(module.Files.empty());
    // The file is closed, closed again before the clean-up looks for it, and erased.
    EXPECT_EQ(Without(module.Log, Call::Enum), (std::vector<Call>{Call::Create, Call::Write, Call::Write, Call::Write,
                                                                  Call::Close, Call::Close, Call::Delete}));
    EXPECT_EQ(Only(host.Shown, "status").back(), "status Download failed");
    ASSERT_EQ(host.Messages.size(), 1u);
    // Only the start of the message is pinned; the text after it is not checked here.
    EXPECT_EQ(host.Messages[0].substr(0, 20), "Error - Write Failed");
    // The box comes once the window is free again, and the list follows it.
    const auto idle = std::find(host.Shown.begin(), host.Shown.end(), "idle");
    const auto message = std::find(host.Shown.begin(), host.Shown.end(), "message " + host.Messages[0]);
    // The error box is shown only after the session reports idle, and the relist comes after the
    // box.
    EXPECT_LT(idle, message);
    EXPECT_LT(message, host.Shown.end());
    EXPECT_EQ(host.Shown.back(), "list 0");
}

TEST_F(SessionTest, NoFileIsWrittenWithoutAUnitOrAWholeListing)
{
    // With no unit ever opened, the download stops at the handle check with one message.
    session.DownloadFirmwareToKdu(SarnelVariantId, SarnelImage(), {2020, 1, 1, 0, 0});
    EXPECT_EQ(host.Messages, std::vector<std::string>{"No USB Handle"});

    Arrive();
    session.KduListStale = true;
    // Calls keeps counting across the cleared log, so Calls + 1 targets the very next Enum: the
    // one made by the relist a stale list forces.
    module.Spoils[{Call::Enum, module.Calls[Call::Enum] + 1}] = {USB_RESULT_TIME_OUT, 0};
    session.EnableAuditMode();
    EXPECT_EQ(host.Messages, (std::vector<std::string>{"Error - Link Time out ",
                                                       "The list of files on the KDU could not be read, so nothing "
                                                       "was written to it."}));
    // The failed relist is the only call made: a broken listing is never treated as proof that a
    // file is missing.
    EXPECT_EQ(module.Log, std::vector<Call>{Call::Enum});
}

// ---- configuration

EepromRecord SarnelRecord()
{
    EepromRecord record{};
    // The EXPECT inside the helper marks the calling test failed when the defaults cannot be
    // loaded for 5.
    EXPECT_TRUE(LoadEepromDefaults(record, 5));
    record.VariantCode = 5;
    return record;
}

TEST_F(SessionTest, TheConfigurationBecomesTheModulesConfigurationFile)
{
    Arrive();
    // The second and third fields become the file's setup and calibration revisions, 0x12 and
    // 0x34.
    session.DownloadConfigurationToKdu(SarnelRecord(), {5, 0x12, 0x34});
    ASSERT_EQ(module.Files.size(), 1u);
    const FakeFile& file = module.Files[0];
    EXPECT_EQ(std::string(file.Info.FileName), "Tyx_Config.bin");
    EXPECT_EQ(file.Info.SetupRevision, 0x12);
    EXPECT_EQ(file.Info.CalibrationRevision, 0x34);
    // The configuration is a 176-byte file, written in two Writes between one Create and one
    // Close.
    EXPECT_EQ(file.Data.size(), 176u);
    EXPECT_EQ(file.Data[0], 0x62);
    EXPECT_EQ(Without(module.Log, Call::Enum), (std::vector<Call>{Call::Create, Call::Write, Call::Write, Call::Close}));
    EXPECT_EQ(Only(host.Shown, "config"), (Log{"config Loading configuration settings to KDU device",
                                               "config Current configuration settings downloaded to KDU device."}));
    EXPECT_TRUE(session.KduFiles.SarnelConfigPresent);

    // A second one for the variant is refused without a call.
    module.Log.clear();
    host.Shown.clear();
    // Now that the fresh listing shows a config file for the variant, the second download is
    // refused before any module call.
    session.DownloadConfigurationToKdu(SarnelRecord(), {5, 0x12, 0x34});
    EXPECT_EQ(host.Shown,
              (Log{"message Cannot have more than one config file for a Tyx BA | Configuration already loaded"}));
    EXPECT_TRUE(module.Log.empty());
}

TEST_F(SessionTest, ARefusedConfigurationWriteLeavesNoFile)
{
    Arrive();
    // The second Write is refused with status 2, which other tests show reads as "No Space". The
    // partial file is then erased.
    module.Spoils[{Call::Write, 2}] = {0, 2};
    session.DownloadConfigurationToKdu(SarnelRecord(), {5, 0, 0});
    EXPECT_TRUE(module.Files.empty());
    EXPECT_EQ(Only(host.Shown, "config").back(), "config The configuration was not written to the KDU.");
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].substr(0, 28), "Error writing to KDU: No Spa");
}

TEST_F(SessionTest, TheConfigurationFileOfTheLoadedRevisionIsReadBack)
{
    EepromImage image{};
    EepromRecord written = SarnelRecord();
    written.SerialNumber[0] = 'Q';
    ASSERT_TRUE(EncodeEepromImage(written, image));
    // Only the first 176 bytes of the encoded image become the file, the length the download
    // writes.
    Add(Entry(4, 0, KduReadableConfigKind, SarnelVariantId, "Tyx_Config.bin"), Bytes(image.begin(), image.begin() + 176));
    module.Files[0].Info.SetupRevision = 0x12;
    module.Files[0].Info.CalibrationRevision = 0x34;
    Arrive();

    // Calibration revision 0x13 differs from the file's 0x34, so no file matches the loaded
    // revision and nothing is opened.
    session.RefreshConfigurationFromKdu({5, 0x12, 0x13}, 5, EepromRecord{});
    EXPECT_EQ(host.Shown, (Log{"message No configuration file found on BA for currently loaded revision"}));

    host.Shown.clear();
    session.RefreshConfigurationFromKdu({5, 0x12, 0x34}, 5, EepromRecord{});
    EXPECT_EQ(host.Shown, (Log{"configuration read"}));
    // The serial number written into the image comes back through the decoded record, proving the
    // file was decoded rather than the default record shown.
    EXPECT_EQ(host.Read.SerialNumber[0], 'Q');
    // A read opens the file once, reads it and closes it; the number of Reads is left out of the
    // check.
    EXPECT_EQ(Without(module.Log, Call::Read), (std::vector<Call>{Call::Open, Call::Close}));

    // A file too short for the acceptor's layout is not decoded.
    module.Files[0].Data.resize(100);
    host.Shown.clear();
    session.RefreshConfigurationFromKdu({5, 0x12, 0x34}, 5, EepromRecord{});
    EXPECT_EQ(host.Messages.back(),
              "The configuration file on the KDU holds 100 bytes, too few for a configuration; nothing was loaded.");
    EXPECT_EQ(Only(host.Shown, "configuration"), Log{});
}

// Only a whole listing of the KDU in use can say that it holds no configuration file of the revision.
TEST_F(SessionTest, TheReadBackSaysWhyWhenNoWholeListingShowsTheFile)
{
    EepromImage image{};
    ASSERT_TRUE(EncodeEepromImage(SarnelRecord(), image));
    KduFileInfo readable = Entry(4, 0, KduReadableConfigKind, SarnelVariantId, "Tyx_Config.bin");
    readable.SetupRevision = 0x12;
    readable.CalibrationRevision = 0x34;
    // A one-byte audit file placed first or second so that each listing reaches the config file
    // either before or after the break.
    const FakeFile other{Entry(1, 0, KduAuditKind, SarnelVariantId, "TyxAuditData.bin"), {0}};
    const FakeFile config{readable, Bytes(image.begin(), image.begin() + 176)};
    const std::string brokenOff = "Could not list the files on the KDU: Unable to respond";
    const std::string notRead = "The list of files on the KDU was broken off, so nothing was read from it.";
    const std::string noFile = "No configuration file found on BA for currently loaded revision";
    const struct {
        const char* what;
        std::vector<FakeFile> files;  // in directory order
        bool inUse;
        bool breaks;  // every listing breaks off at its second entry
        Log messages;
        bool read;
    } cases[] = {
        {"broken off before the file", {other, config}, true, true, {brokenOff, notRead}, false},
        {"broken off after the file", {config, other}, true, true, {brokenOff, notRead}, false},
        {"whole, without the file", {other}, true, false, {noFile}, false},
        {"no KDU in use", {other, config}, false, false, {"No USB Handle"}, false},
    };
    for (const auto& c : cases) {
        FakeModule m;
        RecordingHost h;
        ModuleSession s{m.Exports(), h};
        m.Files = c.files;
        if (c.breaks)
            for (int call : {2, 4})
                m.Spoils[{Call::Enum, call}] = {0, 1};
        s.UnitArrived(Unit, USB_DEVICE_KDU);
        if (!c.inUse)
            s.UnitRemoved(Unit);
        h.Messages.clear();
        h.Shown.clear();
        s.RefreshConfigurationFromKdu({5, 0x12, 0x34}, 5, EepromRecord{});
        EXPECT_EQ(h.Messages, c.messages) << c.what;
        // Even when the broken listing had already met the config file, nothing is read: a broken
        // listing decides neither way.
        EXPECT_EQ(Only(h.Shown, "configuration read").size(), c.read ? 1u : 0u) << c.what;
        // No case opens a file on the module.
        EXPECT_EQ(m.Calls[Call::Open], c.read ? 1 : 0) << c.what;
    }
}

// ---- audit files

TEST_F(SessionTest, EnablingAuditModeCreatesOnlyTheMissingFiles)
{
    // Only the Tekra audit file is present, holding three bytes that must survive.
    Add(Entry(3, 0, KduTekraAuditKind, TekraVariantId, "TyxTekraAuditData.bin"), {0, 9, 9});
    Arrive();
    session.EnableAuditMode();
    EXPECT_TRUE(host.Messages.empty());
    // Only the missing Sarnel audit file is made: one Create, one Write, one Close.
    EXPECT_EQ(Without(module.Log, Call::Enum), (std::vector<Call>{Call::Create, Call::Write, Call::Close}));
    ASSERT_EQ(module.Files.size(), 2u);
    EXPECT_EQ(std::string(module.Files[1].Info.FileName), "TyxAuditData.bin");
    // A new audit file holds a single zero byte.
    EXPECT_EQ(module.Files[1].Data, Bytes{0x00});
    EXPECT_EQ(module.Files[0].Data, (Bytes{0, 9, 9}));

    module.Log.clear();
    session.EnableAuditMode();
    // With both files now listed, the second enable is refused without any module call.
    EXPECT_EQ(host.Shown.back(), "message Audit mode already enabled! | Audit Mode");
    EXPECT_TRUE(module.Log.empty());
}

TEST_F(SessionTest, AFailedAuditFileIsErasedAndTheOtherStillMade)
{
    Arrive();
    // The first Write belongs to the Sarnel file. It is refused with status 2, so that file is
    // erased and the Tekra one is still created.
    module.Spoils[{Call::Write, 1}] = {0, 2};
    session.EnableAuditMode();
    ASSERT_EQ(module.Files.size(), 1u);
    EXPECT_EQ(std::string(module.Files[0].Info.FileName), "TyxTekraAuditData.bin");
    EXPECT_EQ(host.Messages,
              std::vector<std::string>{"Error writing to KDU: No Space\nNothing of the file was left on the KDU."});
    // The message waits until the window is free.
    const auto ended = std::find(host.Shown.begin(), host.Shown.end(), "idle");
    const auto message = std::find(host.Shown.begin(), host.Shown.end(), "message " + host.Messages[0]);
    EXPECT_LT(ended, message);
}

// A listing ended by a status without a text on entry 1 misses the file held there; a create that then fails
// without making a file leaves that file alone and says so.
TEST_F(SessionTest, AFailedCreateAfterAListingCutShortErasesNoHeldFile)
{
    EepromRecord record = SarnelRecord();
    const struct {
        const char* what;
        KduFileInfo held;
        std::function<void(ModuleSession&)> create;
    } cases[] = {
        {"enabling audit mode", Entry(8, 0, KduAuditKind, SarnelVariantId, "TyxAuditData.bin"),
         [](ModuleSession& s) { s.EnableAuditMode(); }},
        {"a configuration download", Entry(8, 0, 2, SarnelVariantId, "Tyx_Config.bin"),
         [&](ModuleSession& s) { s.DownloadConfigurationToKdu(record, {5, 0, 0}); }},
    };
    for (const auto& c : cases) {
        FakeModule m;
        RecordingHost h;
        ModuleSession s{m.Exports(), h};
        // Sizes in these tests are one leading byte plus a multiple of 43; this held file has
        // three such runs.
        const Bytes contents(1 + 3 * 43, 0x33);
        m.Files.push_back({Entry(2, 0, KduTekraAuditKind, TekraVariantId, "TyxTekraAuditData.bin"), {0}});
        m.Files.push_back({c.held, contents});
        // The fake stops the arrival listing at its second entry, the held file's, so the session
        // sees only the Tekra file and does not mark the list stale.
        m.Spoils[{Call::Enum, 2}] = {0, 4};  // a status without a text: the end, but no proof of it
        s.UnitArrived(Unit, USB_DEVICE_KDU);
        ASSERT_EQ(s.KduFiles.Lines.size(), 1u) << c.what;
        ASSERT_FALSE(s.KduListStale) << c.what;
        // The create fails on the link without making a file. Deleting by name or id could then
        // hit the held file, so no Delete may be sent.
        m.Spoils[{Call::Create, 1}] = {USB_RESULT_WRITE_FAILED, 0};
        h.Messages.clear();
        c.create(s);
        EXPECT_EQ(h.Messages, std::vector<std::string>{"Error - Write Failed\nSome of the file may still be on the KDU: "
                                                       "erase it there."})
            << c.what;
        EXPECT_EQ(m.Calls[Call::Delete], 0) << c.what;
        // Find(8) is called twice; both checks need the held file present with its original bytes.
        EXPECT_TRUE(m.Find(8) && m.Find(8)->Data == contents) << c.what << ": the held file stays";
    }
}

// After a listing that broke off, only the fresh listing says which audit files are missing.
TEST_F(SessionTest, AfterABrokenListingAuditModeCreatesOnlyWhatTheFreshListingLacks)
{
    const struct {
        const char* what;
        bool tekraHeld;
        Log messages;
        std::vector<std::string> created;
    } cases[] = {
        {"both held", true, {"message Audit mode already enabled! | Audit Mode"}, {}},
        {"only the Sarnel file held", false, {}, {"TyxTekraAuditData.bin"}},
    };
    for (const auto& c : cases) {
        FakeModule m;
        RecordingHost h;
        ModuleSession s{m.Exports(), h};
        m.Files.push_back({Entry(4, 0, KduAuditKind, SarnelVariantId, "TyxAuditData.bin"), {0, 7, 7}});
        if (c.tekraHeld)
            m.Files.push_back({Entry(5, 0, KduTekraAuditKind, TekraVariantId, "TyxTekraAuditData.bin"), {0}});
        // The very first Enum times out, so the arrival listing is stale and no audit file id is
        // known.
        m.Spoils[{Call::Enum, 1}] = {USB_RESULT_TIME_OUT, 0};
        s.UnitArrived(Unit, USB_DEVICE_KDU);
        ASSERT_TRUE(s.KduListStale) << c.what;
        ASSERT_EQ(s.KduFiles.AuditFileId, -1) << c.what;
        h.Shown.clear();
        s.EnableAuditMode();
        EXPECT_EQ(Only(h.Shown, "message"), c.messages) << c.what;
        std::vector<std::string> created;
        // Created files are the ones appended after the held ones: two held when the Tekra file is
        // present, one otherwise.
        for (size_t i = c.tekraHeld ? 2 : 1; i < m.Files.size(); ++i)
            created.push_back(m.Files[i].Info.FileName);
        EXPECT_EQ(created, c.created) << c.what;
        EXPECT_EQ(m.Files[0].Data, (Bytes{0, 7, 7})) << c.what;
        // The audit file id comes from the relist that EnableAuditMode made first.
        EXPECT_EQ(s.KduFiles.AuditFileId, 4) << c.what;
    }
}

TEST_F(SessionTest, ViewingReadsTheSelectedAuditFile)
{
    // One leading byte plus two runs of 43 gives 87 bytes, the progress range expected below.
    Bytes sarnel(1 + 2 * 43, 0x30);
    Add(Entry(2, 0, KduAuditKind, SarnelVariantId, "TyxAuditData.bin"), sarnel);
    Add(Entry(5, 0, 2, SarnelVariantId, "Tyx_Config.bin"), {1});
    Arrive();
    const struct {
        const char* what;
        int line;  // -1: none selected
        Log shown;
    } refused[] = {
        {"none selected", -1, {"message Please select a file. | No file selected"}},
        {"not an audit file", 1, {"message Not a valid audit file. | Invalid file"}},
    };
    for (const auto& c : refused) {
        host.Shown.clear();
        // A line of -1 passes nullptr, the "nothing selected" case.
        session.ViewKduAudit(c.line < 0 ? nullptr : &session.KduFiles.Lines.at(size_t(c.line)));
        EXPECT_EQ(host.Shown, c.shown) << c.what;
    }
    // Both refusals are decided from the listing alone; the module is not called.
    EXPECT_TRUE(module.Log.empty());

    host.Shown.clear();
    session.ViewKduAudit(&session.KduFiles.Lines.at(0));
    // The range is the file size, 87. Busy and idle bracket the read, and the audit view is filled
    // only after idle.
    EXPECT_EQ(host.Shown, (Log{"range 87", "progress 0", "busy", "progress 87", "ending", "idle", "progress 87",
                               "audit Sarnel"}));
    EXPECT_EQ(host.AuditShown, sarnel);

    // Calls were not cleared, so this keys on the third Read counted since the session began.
    // Status 6 reads as "File corrupt - Format KDU".
    module.Spoils[{Call::Read, 3}] = {0, 6};
    host.Shown.clear();
    host.Messages.clear();
    session.ViewKduAudit(&session.KduFiles.Lines.at(0));
    EXPECT_EQ(host.Messages, (std::vector<std::string>{"Error reading BA: File corrupt - Format KDU",
                                                       "Could not read file from KDU"}));
    EXPECT_EQ(host.Shown.back(), "message Could not read file from KDU | Read failed");
    // A failed read puts the progress bar back to 0.
    EXPECT_EQ(Only(host.Shown, "progress").back(), "progress 0");
}

// ---- listings broken off, units changing, refused creates, audit files with no bytes

TEST_F(SessionTest, AListingBrokenOffByAFaultShowsWhatItFoundSaysWhyAndStaysStale)
{
    const struct {
        uint8_t status;
        std::vector<std::string> messages;
    } cases[] = {
        {1, {"Could not list the files on the KDU: Unable to respond"}},
        {2, {"Could not list the files on the KDU: No Space"}},
        {3, {"Could not list the files on the KDU: File Already Open"}},
        {6, {"Could not list the files on the KDU: File corrupt - Format KDU"}},
        {5, {}},
        {4, {}},
    };
    for (const auto& c : cases) {
        FakeModule m;
        RecordingHost h;
        ModuleSession s{m.Exports(), h};
        m.Files.push_back({Entry(1, 0, 2, SarnelVariantId, "Tyx_Config.bin"), {1}});
        m.Files.push_back({Entry(2, 0, KduAuditKind, SarnelVariantId, "TyxAuditData.bin"), {0}});
        m.Spoils[{Call::Enum, 2}] = {0, c.status};
        s.UnitArrived(Unit, USB_DEVICE_KDU);
        EXPECT_EQ(h.Messages, c.messages) << int(c.status);
        // Every case breaks at the second Enum, so each shows only the first file.
        EXPECT_EQ(Only(h.Shown, "list"), Log{"list 1"}) << int(c.status);
        // Only a fault leaves the list stale; 4 and 5 count as an end of the listing.
        EXPECT_EQ(s.KduListStale, !c.messages.empty()) << int(c.status);
    }
}

// The creates list a broken-off listing again first, and write only after a whole one.
TEST_F(SessionTest, AfterABrokenOffListingNothingIsWrittenUntilAListingIsWhole)
{
    const EepromRecord record = SarnelRecord();
    const struct {
        const char* what;
        std::vector<KduFileInfo> held;
        std::string refusal;
        std::function<void(ModuleSession&)> create;
    } creates[] = {
        {"enabling audit mode",
         {Entry(1, 0, KduAuditKind, SarnelVariantId, "TyxAuditData.bin"),
          Entry(2, 0, KduTekraAuditKind, TekraVariantId, "TyxTekraAuditData.bin")},
         "Audit mode already enabled!", [](ModuleSession& s) { s.EnableAuditMode(); }},
        {"a configuration download", {Entry(1, 0, 2, SarnelVariantId, "Tyx_Config.bin")},
         "Cannot have more than one config file for a Tyx BA",
         [&](ModuleSession& s) { s.DownloadConfigurationToKdu(record, {5, 0, 0}); }},
        {"a firmware download", {Entry(1, KduApplication, 0, SarnelVariantId, "Ver   067 TYX_FW.HEX")},
         "Cannot have more than one firmware file for a Tyx BA",
         [](ModuleSession& s) { s.DownloadFirmwareToKdu(SarnelVariantId, SarnelImage(), {2020, 1, 1, 0, 0}); }},
    };
    const std::string brokenOff = "Could not list the files on the KDU: Unable to respond";
    for (const auto& c : creates)
        for (const bool breaksAgain : {false, true}) {
            FakeModule m;
            RecordingHost h;
            ModuleSession s{m.Exports(), h};
            for (const KduFileInfo& held : c.held)
                m.Files.push_back({held, {0}});
            // The arrival listing breaks at its first entry. When breaksAgain is set, the create's
            // relist breaks too.
            m.Spoils[{Call::Enum, 1}] = {0, 1};
            if (breaksAgain)
                m.Spoils[{Call::Enum, 2}] = {0, 1};
            s.UnitArrived(Unit, USB_DEVICE_KDU);
            ASSERT_TRUE(s.KduListStale) << c.what;
            h.Messages.clear();
            c.create(s);
            const std::vector<std::string> expected =
                breaksAgain ? std::vector<std::string>{brokenOff, "The list of files on the KDU could not be read, so "
                                                                  "nothing was written to it."}
                            : std::vector<std::string>{c.refusal};
            // A whole relist shows the held files and the create gives its usual refusal. A broken
            // relist refuses with the listing error instead.
            EXPECT_EQ(h.Messages, expected) << c.what << (breaksAgain ? ", broken again" : "");
            // Neither path reaches Create, and the module keeps exactly the files it held.
            EXPECT_EQ(m.Calls[Call::Create], 0) << c.what;
            EXPECT_EQ(m.Files.size(), c.held.size()) << c.what;
        }
}

// A box of the listing made before a create lets a KDU plugged in meanwhile become the one in use.
TEST_F(SessionTest, NoFileIsWrittenOnceTheUnitInUseChanged)
{
    const EepromRecord record = SarnelRecord();
    const struct {
        const char* what;
        std::function<void(ModuleSession&)> create;
    } creates[] = {
        {"enabling audit mode", [](ModuleSession& s) { s.EnableAuditMode(); }},
        {"a configuration download", [&](ModuleSession& s) { s.DownloadConfigurationToKdu(record, {5, 0, 0}); }},
        {"a firmware download",
         [](ModuleSession& s) { s.DownloadFirmwareToKdu(SarnelVariantId, SarnelImage(), {2020, 1, 1, 0, 0}); }},
    };
    for (const auto& c : creates) {
        FakeModule m;
        RecordingHost h;
        ModuleSession s{m.Exports(), h};
        // Both the arrival listing and the create's relist time out. The relist's error box is
        // what lets a new KDU in.
        m.Spoils[{Call::Enum, 1}] = {USB_RESULT_TIME_OUT, 0};
        m.Spoils[{Call::Enum, 2}] = {USB_RESULT_TIME_OUT, 0};
        s.UnitArrived(Unit, USB_DEVICE_KDU);
        ASSERT_TRUE(s.KduListStale) << c.what;
        h.Messages.clear();
        h.DuringMessage = [&](const std::string&) {
            // The guard makes only the first message bring in Unit + 1. Messages shown after the
            // switch do not trigger another arrival.
            if (s.KduInUse == Unit)
                s.UnitArrived(Unit + 1, USB_DEVICE_KDU);
        };
        c.create(s);
        // The create must see that the unit changed during its own error box and stop before
        // Create.
        EXPECT_EQ(s.KduInUse, Unit + 1) << c.what;
        EXPECT_EQ(h.Messages, (std::vector<std::string>{"Error - Link Time out ",
                                                        "The KDU in use changed; nothing was written to it."}))
            << c.what;
        EXPECT_EQ(m.Calls[Call::Create], 0) << c.what;
        EXPECT_TRUE(m.Files.empty()) << c.what;
    }
}

TEST_F(SessionTest, ARefusedCreateSaysNothingWasLeftOnlyWhereAListingShowsIt)
{
    const struct {
        uint8_t listingEnd;
        std::string left;
    } cases[] = {
        {5, "Nothing of the file was left on the KDU."},
        {4, "Some of the file may still be on the KDU: erase it there."},
    };
    for (const auto& c : cases) {
        FakeModule m;
        RecordingHost h;
        ModuleSession s{m.Exports(), h};
        // The listing ends at its first entry with status 5 or 4. Only 5 proves the directory was
        // read to its end.
        m.Spoils[{Call::Enum, 1}] = {0, c.listingEnd};
        // The first Create is refused with status 2, "No Space". The leftover wording then depends
        // on how the listing ended.
        m.Spoils[{Call::Create, 1}] = {0, 2};
        s.UnitArrived(Unit, USB_DEVICE_KDU);
        ASSERT_FALSE(s.KduListStale) << int(c.listingEnd);
        s.DownloadConfigurationToKdu(SarnelRecord(), {5, 0, 0});
        EXPECT_EQ(h.Messages, std::vector<std::string>{"Could not create file: No Space\n" + c.left})
            << int(c.listingEnd);
        EXPECT_TRUE(m.Files.empty()) << int(c.listingEnd);
    }
}

TEST_F(SessionTest, AnAuditFileWithoutItsLeadingByteOpensNoView)
{
    Add(Entry(2, 0, KduAuditKind, SarnelVariantId, "TyxAuditData.bin"), {});
    Arrive();
    session.ViewKduAudit(&session.KduFiles.Lines.at(0));
    // A file with no bytes cannot start a view; the message asks for it to be erased and
    // recreated.
    EXPECT_EQ(host.Messages, std::vector<std::string>{"The audit file on the KDU holds nothing, not even its first "
                                                      "byte: erase it and enable audit mode again."});
    EXPECT_EQ(Only(host.Shown, "audit"), Log{});
}

TEST_F(SessionTest, AViewWhoseFileTheListingNoLongerShowsIsEmptied)
{
    Add(Entry(2, 0, KduAuditKind, SarnelVariantId, "TyxAuditData.bin"), Bytes(1 + 43, 0x30));
    Add(Entry(5, 0, 2, SarnelVariantId, "Tyx_Config.bin"), {1});
    Arrive();
    session.ViewKduAudit(&session.KduFiles.Lines.at(0));
    ASSERT_EQ(Only(host.Shown, "audit"), Log{"audit Sarnel"});

    // Another file goes: the view stays.
    host.Shown.clear();
    session.DeleteKduFile(5);
    // Erasing a file other than the viewed one relists without touching the view.
    EXPECT_EQ(Only(host.Shown, "audit"), Log{});

    session.DeleteKduFile(2);
    EXPECT_EQ(Only(host.Shown, "audit"), Log{"audit emptied"});
    host.Shown.clear();
    // The view was emptied once. A later listing still lacking the file does not empty it again.
    session.RefreshKduFileList(Unit);
    EXPECT_EQ(Only(host.Shown, "audit"), Log{}) << "once";
}

// "Not reached" is not "gone": the records leave the view only when the listing shows the file gone.
TEST_F(SessionTest, AViewStaysUntilAWholeListingLacksItsFile)
{
    const KduFileInfo config = Entry(5, 0, 2, SarnelVariantId, "Tyx_Config.bin");
    const KduFileInfo audit = Entry(2, 0, KduAuditKind, SarnelVariantId, "TyxAuditData.bin");
    const KduFileInfo replaced = Entry(2, 0, 2, TekraVariantId, "Tyx_WS_Config.bin");
    const struct {
        const char* what;
        // The directory the fake holds at the next listing. atSecondEntry spoils that listing's
        // second Enum.
        std::vector<KduFileInfo> after;  // the directory at the next listing
        FakeModule::Spoil atSecondEntry;
        bool emptied;
    } cases[] = {
        {"broken off by a status before it", {config, audit}, {0, 1}, false},
        {"broken off on the link before it", {config, audit}, {USB_RESULT_TIME_OUT, 0}, false},
        {"whole, without it", {config}, {}, true},
        {"broken off, its number now another file's", {replaced, audit}, {0, 1}, true},
    };
    for (const auto& c : cases) {
        FakeModule m;
        RecordingHost h;
        ModuleSession s{m.Exports(), h};
        m.Files = {{config, {1}}, {audit, Bytes(1 + 43, 0x30)}};
        s.UnitArrived(Unit, USB_DEVICE_KDU);
        s.ViewKduAudit(&s.KduFiles.Lines.at(1));
        ASSERT_EQ(Only(h.Shown, "audit"), Log{"audit Sarnel"}) << c.what;
        m.Files.clear();
        for (const KduFileInfo& info : c.after)
            m.Files.push_back({info, {0}});
        // Calls + 2 is the second Enum of the coming refresh, counted from the total so far.
        m.Spoils[{Call::Enum, m.Calls[Call::Enum] + 2}] = c.atSecondEntry;
        h.Shown.clear();
        s.RefreshKduFileList(Unit);
        // The view is emptied only when the listing shows the id gone: either a whole listing
        // without it, or one that reached the id under another file's name before breaking.
        EXPECT_EQ(Only(h.Shown, "audit"), c.emptied ? Log{"audit emptied"} : Log{}) << c.what;
    }
}

}  // namespace
}  // namespace kovrin
