// The module's audit files in the main window, end to end through the USB
// library to the emulated KDU: enabling audit mode, viewing an audit file and
// saving the list as text.

#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <deque>

#include "app/module/audit_export.h"
#include "app/module/audit_files.h"
#include "tests/app/mainwindow/module_fixture.h"
#include "tests/support/module_audit_records.h"

namespace kovrin {
namespace {

using emulator::usb::ModuleFile;
using emulator::usb::ModuleFiles;
using test::AuditFileBytes;
using test::AuditRecordBytes;

// Each value is compared with byte 0 of a request that the emulated module logged, which is how
// Commands reads it. The sequence checks below filter and compare lists of exactly these five
// values.
constexpr uint8_t CmdCreate = 0x36, CmdWrite = 0x37, CmdClose = 0x38, CmdRead = 0x34, CmdEnum = 0x3A;

// Twenty records of both Sarnel layouts: 861 bytes, four pieces of a read.
Bytes SarnelRecords()
{
    std::vector<Bytes> records;
    // The leading byte 0x00 comes first, as enabling audit mode writes it, so the records start at
    // offset 1. With 20 records of 43 bytes each, the file is 1 + 20 × 43 = 861 bytes.
    Bytes file{0x00};
    // Odd i gives the 0x43 layout and even i gives the 0x42 layout, and field 25 carries i itself.
    // The viewing test reads record 18 (even, 18 starts) and record 19 (odd, packed) back out of
    // these values.
    for (uint8_t i = 0; i < 20; ++i) {
        const Bytes r = AuditRecordBytes(43, "TS500012345", "TYX-5-100", 0x00, i % 2 ? 0x43 : 0x42, {{25, i}});
        file.insert(file.end(), r.begin(), r.end());
    }
    // Returned by value, so each test gets its own bytes to cut short or compare without changing
    // another test's data.
    return file;
}

// Two Tekra records. The first sets fields 30 to 34 to 10, 6, 15, 9 and 5, which the view shows as
// 06/15/10 09:05. The second sets field 23 to 7, shown as its starts. Tests compare module
// contents with this constant to prove the file was left untouched.
const Bytes TekraRecords = AuditFileBytes({
    AuditRecordBytes(55, "TT700012345", "TYX-7-200", 0x00, 0x17, {{30, 10}, {31, 6}, {32, 15}, {33, 9}, {34, 5}}),
    AuditRecordBytes(55, "TT700012346", "TYX-7-200", 0x00, 0x18, {{23, 7}}),
});

// Adds to the module window fixture a scripted save dialog, builders for audit and configuration
// files, and readers of what the emulated KDU holds and what it received.
class ModuleAuditWindow : public ModuleWindowTest {
protected:
    void SetUp() override
    {
        ModuleWindowTest::SetUp();
        // The expected texts below, such as the dates 1/1/10 and 06/15/10 09:05, are written for
        // the US locale, so it is set before the window formats any value.
        QLocale::setDefault(test::UsLocale);
        // Each save dialog takes the next queued answer. An empty queue or a nullopt entry acts as
        // a cancel, and a string is the chosen path.
        SetFileDialogHandler([this](const FileDialogRequest&) -> std::optional<QString> {
            if (saveAnswers.empty())
                return std::nullopt;
            // Taken apart rather than copied whole: GCC 12's optimiser takes a
            // copied optional<QString> for uninitialised in the release build.
            const bool cancelled = !saveAnswers.front();
            const QString name = saveAnswers.front().value_or(QString());
            // Popped so that each dialog the window opens uses exactly one answer, in queue order.
            saveAnswers.pop_front();
            if (cancelled)
                return std::nullopt;
            return name;
        });
    }
    void TearDown() override
    {
        // Removed before the base tear-down, since the handler captures this fixture and must not
        // be called after it is gone.
        SetFileDialogHandler(nullptr);
        // Puts the system locale back so later tests in the same process do not inherit the US
        // one.
        QLocale::setDefault(QLocale::system());
        ModuleWindowTest::TearDown();
    }

    // A KDU holding the given files (none: an empty module), in use by the window.
    std::shared_ptr<ModuleEmulator> ConnectKduWith(std::vector<ModuleFile> files)
    {
        auto kdu = std::make_shared<ModuleEmulator>();
        // The files are added before the unit is plugged, so the listing made on arrival already
        // holds them. Each Add is expected to succeed, and the callback reports true.
        kdu->WithFiles([&](ModuleFiles& on) {
            for (ModuleFile& f : files)
                EXPECT_TRUE(on.Add(std::move(f)));
            return true;
        });
        // Plug waits for the host to go idle, so the window has seen the arrival by the time
        // Connected starts polling.
        Plug(kdu);
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a helper that
        // yields a value; a failure still fails the test.
        EXPECT_TRUE(Connected());
        form->cmdViewAudit->show();  // as the access code does
        return kdu;
    }

    static ModuleFile AuditFile(AuditFileKind kind, Bytes contents)
    {
        // Name, variant and kind come from AuditFileEntry, so the emulated file is one the
        // window's listing recognises as Sarnel or Tekra audit data.
        const KduFileInfo entry = AuditFileEntry(kind);
        ModuleFile f;
        f.VariantId = entry.VariantId;
        f.DataFileKind = entry.DataFileKind;
        f.SetName(entry.FileName);
        f.Contents = std::move(contents);
        return f;
    }

    static ModuleFile ConfigFile()
    {
        ModuleFile f;
        f.VariantId = SarnelVariantId;
        // Kind 2 with 176 bytes makes a configuration file rather than an audit file. Selecting it
        // for viewing is refused, and erasing it must leave an audit view alone.
        f.DataFileKind = 2;
        f.SetName("Tyx_Config.bin");
        f.Contents = Bytes(176, 0x11);
        return f;
    }

    static std::vector<ModuleFile> FilesOfKind(ModuleEmulator& kdu, uint16_t kind)
    {
        // Copies every file of the given DataFileKind in the module's order. The tests use kind 1
        // for the Sarnel audit file and kind 4 for the Tekra one, as the creation test's table
        // shows.
        std::vector<ModuleFile> found;
        for (const ModuleFile& f : kdu.Files())
            if (f.DataFileKind == kind)
                found.push_back(f);
        return found;
    }

    // The command bytes the module received since `from`.
    static std::vector<int> Commands(ModuleEmulator& kdu, size_t from = 0)
    {
        // Byte 0 of each logged request is taken as its command. Passing the count taken before an
        // action keeps the arrival listing and earlier steps out of the result.
        std::vector<int> commands;
        const auto requests = kdu.Requests();
        for (size_t i = from; i < requests.size(); ++i)
            commands.push_back(requests[i][0]);
        return commands;
    }

    // The model behind the audit frame's list: its rows are the records on view and its columns
    // their fields.
    QAbstractItemModel* AuditList() { return form->frmKDUAuditData->ListViewAudit->model(); }

    // Answers for the save dialog, used front first by the handler that SetUp installs. A test
    // fills it before clicking save.
    std::deque<std::optional<QString>> saveAnswers;
};

TEST_F(ModuleAuditWindow, EnablingAuditModeCreatesBothFilesWithTheirLeadingByte)
{
    Launch();
    // An empty module lists no audit file, so the button offers to enable audit mode.
    auto kdu = ConnectKduWith({});
    ASSERT_EQ(form->cmdViewAudit->text(), "Enable Audit Mode");
    // Counted after the arrival, so the commands checked below are only those the click caused.
    const size_t before = kdu->Requests().size();
    form->cmdViewAudit->click();
    EXPECT_TRUE(messages.empty());

    const auto files = kdu->Files();
    // One click makes both audit files, the Sarnel one first.
    ASSERT_EQ(files.size(), 2u);
    const struct {
        const char* name;
        uint32_t variant;
        uint16_t kind;
    } expected[] = {{"TyxAuditData.bin", SarnelVariantId, 1}, {"TyxTekraAuditData.bin", TekraVariantId, 4}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(files[i].NameText(), expected[i].name);
        EXPECT_EQ(files[i].VariantId, expected[i].variant);
        EXPECT_EQ(files[i].DataFileKind, expected[i].kind);
        EXPECT_EQ(files[i].FileClass, 0);
        // Each file holds only its leading byte, so records appended later start at offset 1.
        EXPECT_EQ(files[i].Contents, Bytes{0x00});
    }
    // The listing made on arrival holds: each file created, given its byte and closed; then listed again.
    std::vector<int> commands = Commands(*kdu, before);
    // The six file commands plus the listing at the end. How many listing requests there are
    // depends on the entries walked, so only the last one's place is checked.
    ASSERT_GE(commands.size(), 7u);
    EXPECT_EQ(commands.front(), CmdCreate);
    EXPECT_EQ(commands.back(), CmdEnum);
    // Listing requests are dropped so the remaining order, create, write and close for each file,
    // can be compared exactly.
    commands.erase(std::remove(commands.begin(), commands.end(), CmdEnum), commands.end());
    EXPECT_EQ(commands, (std::vector<int>{CmdCreate, CmdWrite, CmdClose, CmdCreate, CmdWrite, CmdClose}));
    EXPECT_EQ(ListedNames(*form), (QStringList{"TyxAuditData.bin", "TyxTekraAuditData.bin"}));
    // Now that the Sarnel file is listed, the button switches from enabling to viewing.
    EXPECT_EQ(form->cmdViewAudit->text(), "View Audit Data");
    // The busy flag is released once creation and relisting are over.
    EXPECT_FALSE(form->Module.ModuleBusy);

    // The next click views the new file: the columns and no row.
    SelectListed(*form, "TyxAuditData.bin");
    form->cmdViewAudit->click();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(form->frmKDUAuditData->isHidden());
    EXPECT_EQ(AuditList()->rowCount(), 0);
    // An audit file of only its leading byte still opens the view with all twelve columns and no
    // rows.
    EXPECT_EQ(AuditList()->columnCount(), 12);
}

TEST_F(ModuleAuditWindow, OnlyAMissingFileIsCreatedSoNoRecordsAreHidden)
{
    Launch();
    // Only the Tekra file, with two records, is on the module, so the Sarnel file is the one
    // missing.
    auto kdu = ConnectKduWith({AuditFile(AuditFileKind::Tekra, TekraRecords)});
    form->Module.EnableAuditMode();
    EXPECT_TRUE(messages.empty());
    // A second kind-4 file, or Tekra contents reduced to one byte, would show that the held file
    // was made again.
    ASSERT_EQ(FilesOfKind(*kdu, 4).size(), 1u) << "the Tekra file with its records stays the only one";
    EXPECT_EQ(FilesOfKind(*kdu, 4)[0].Contents, TekraRecords);
    ASSERT_EQ(FilesOfKind(*kdu, 1).size(), 1u);
    EXPECT_EQ(FilesOfKind(*kdu, 1)[0].Contents, Bytes{0x00});

    // With the Sarnel file listed, nothing at all is sent.
    const size_t before = kdu->Requests().size();
    // Both files are listed now, so the call stops at its check without sending a single request.
    form->Module.EnableAuditMode();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Audit mode already enabled!");
    EXPECT_EQ(messages[0].title, "Audit Mode");
    EXPECT_EQ(kdu->Requests().size(), before);
    EXPECT_EQ(kdu->Files().size(), 2u);

    // Without a unit the listing is gone with it, and the unit is what is missing.
    form->Module.KduInUse = 0;
    form->Module.KduFiles = {};
    messages.clear();
    form->Module.EnableAuditMode();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "No USB Handle");
}

TEST_F(ModuleAuditWindow, NothingIsCreatedWithoutAWholeListing)
{
    // The faulted listing replies never come, so the scaled-down limits keep each wait to about a
    // second.
    ShortTimeLimits();
    Launch();
    auto kdu = ConnectKduWith({AuditFile(AuditFileKind::Tekra, TekraRecords)});
    // The listings break off before they reach the Tekra file: the last one and the one made again.
    kdu->AddFault(CmdEnum, {UsbFaultKind::NoReply, 2, 0});
    form->Module.RefreshKduFileList(form->Module.KduInUse);
    // The failed refresh marks the listing stale, which makes EnableAuditMode list again before
    // creating anything.
    ASSERT_TRUE(form->Module.KduListStale);
    messages.clear();
    const size_t before = kdu->Requests().size();
    form->Module.EnableAuditMode();
    // One message for the timed-out relisting and one for the refusal to write.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Error - Link Time out ");
    EXPECT_EQ(messages[1].text, "The list of files on the KDU could not be read, so nothing was written to it.");
    // Every request after the count is a listing request, so no create, write or close was sent.
    for (int command : Commands(*kdu, before))
        EXPECT_EQ(command, CmdEnum);
    ASSERT_EQ(kdu->Files().size(), 1u);
    EXPECT_EQ(kdu->Files()[0].Contents, TekraRecords);
}

TEST_F(ModuleAuditWindow, ARefusedCreateWritesNothingAndTheOtherFileIsStillMade)
{
    Launch();
    auto kdu = ConnectKduWith({});
    // The first create is refused with a status the window reports as No Space.
    kdu->AddFault(CmdCreate, {UsbFaultKind::Status, 1, 0, 1, 2});
    const size_t before = kdu->Requests().size();
    form->cmdViewAudit->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Could not create file: No Space\nNothing of the file was left on the KDU.");
    // The close follows the refused create too.
    std::vector<int> commands = Commands(*kdu, before);
    commands.erase(std::remove(commands.begin(), commands.end(), CmdEnum), commands.end());
    // The refused Sarnel create is still followed by its close, and then the Tekra file is made in
    // full. A refused create does not stop the second file.
    EXPECT_EQ(commands, (std::vector<int>{CmdCreate, CmdClose, CmdCreate, CmdWrite, CmdClose}));
    // Only the Tekra file exists, so the refused create left nothing behind.
    ASSERT_EQ(kdu->Files().size(), 1u);
    EXPECT_EQ(kdu->Files()[0].NameText(), "TyxTekraAuditData.bin");
    // The button still turns to viewing after the partial success.
    EXPECT_EQ(form->cmdViewAudit->text(), "View Audit Data");
}

TEST_F(ModuleAuditWindow, AFailedByteLeavesNoEmptyFileBehind)
{
    Launch();
    auto kdu = ConnectKduWith({});
    // The first write, which is the Sarnel file's leading byte, is refused.
    kdu->AddFault(CmdWrite, {UsbFaultKind::Status, 1, 0, 1, 2});
    form->cmdViewAudit->click();
    ASSERT_EQ(messages.size(), 1u);
    // The message says nothing was left, because the half-made Sarnel file was erased again.
    EXPECT_EQ(messages[0].text, "Error writing to KDU: No Space\nNothing of the file was left on the KDU.");
    ASSERT_EQ(kdu->Files().size(), 1u);
    EXPECT_EQ(kdu->Files()[0].NameText(), "TyxTekraAuditData.bin");
    // The Tekra file was still made, with its single byte.
    EXPECT_EQ(kdu->Files()[0].Contents, Bytes{0x00});
}

TEST_F(ModuleAuditWindow, AWrongListingBeforeKeepsTheCleanUpFromErasingAFileThatWasThere)
{
    Launch();
    // The Tekra file with its records is already on the module.
    auto kdu = ConnectKduWith({AuditFile(AuditFileKind::Tekra, TekraRecords)});
    // Entry 0 answered as if past the last entry: the listing shows no file.
    kdu->AddFault(CmdEnum, {UsbFaultKind::Status, 1, 0, 1, 5});
    // The refresh uses up the listing fault, so the window believes the module is empty.
    form->Module.RefreshKduFileList(form->Module.KduInUse);
    ASSERT_EQ(ListedNames(*form), QStringList{"No Files found"});
    // The Tekra file's byte fails: two Tekra files now fit its entry.
    kdu->AddFault(CmdWrite, {UsbFaultKind::Status, 1, 1, 1, 2});
    // Trusting the empty listing, EnableAuditMode creates both files, so a new Tekra file appears
    // next to the held one.
    form->Module.EnableAuditMode();
    ASSERT_EQ(messages.size(), 1u);
    // The message asks the user to erase the file by hand instead of claiming nothing was left.
    EXPECT_EQ(messages[0].text, "Error writing to KDU: No Space\nSome of the file may still be on the KDU: erase it there.");
    const auto tekra = FilesOfKind(*kdu, 4);
    // Both Tekra files remain, the held one first with its records intact, so the clean-up did not
    // erase by matching entry.
    ASSERT_EQ(tekra.size(), 2u) << "nothing erased";
    EXPECT_EQ(tekra[0].Contents, TekraRecords);
}

TEST_F(ModuleAuditWindow, AListingCutShortByAStatusKeepsTheCleanUpFromErasingTheHeldAuditFile)
{
    Launch();
    // Three Sarnel records, so the contents can be told apart from a freshly created one-byte
    // file.
    const Bytes held = AuditFileBytes({AuditRecordBytes(43, "TS500012345", "TYX-5-100", 0x00, 0x42, {{25, 1}}),
                                       AuditRecordBytes(43, "TS500012346", "TYX-5-100", 0x00, 0x43, {{25, 2}}),
                                       AuditRecordBytes(43, "TS500012347", "TYX-5-100", 0x00, 0x42, {{25, 3}})});
    // Both audit files are on the module before the listing is cut short.
    auto kdu = ConnectKduWith({AuditFile(AuditFileKind::Tekra, TekraRecords), AuditFile(AuditFileKind::Sarnel, held)});
    // Entry 1 is answered with a status without a text: the listing ends before the Sarnel file.
    kdu->AddFault(CmdEnum, {UsbFaultKind::Status, 1, 1, 1, 4});
    form->Module.RefreshKduFileList(form->Module.KduInUse);
    // Only the Tekra file is listed, so the Sarnel file looks missing.
    ASSERT_EQ(ListedNames(*form), QStringList{"TyxTekraAuditData.bin"});
    // The create of the Sarnel file is never taken, so it makes no file.
    kdu->AddFault(CmdCreate, {UsbFaultKind::StallRequest});
    // The window tries to create the Sarnel file that the listing lacks, and the stalled create
    // fails.
    form->Module.EnableAuditMode();
    ASSERT_EQ(messages.size(), 1u);
    // Write Failed with the erase-it-there note: from the cut-short listing the window cannot tell
    // which entry would be its own.
    EXPECT_EQ(messages[0].text, "Error - Write Failed\nSome of the file may still be on the KDU: erase it there.");
    const auto sarnel = FilesOfKind(*kdu, 1);
    // The held Sarnel file with its three records survives.
    ASSERT_EQ(sarnel.size(), 1u) << "the held audit file stays";
    EXPECT_EQ(sarnel[0].Contents, held);
    // The Tekra file was listed, so it was not created again.
    ASSERT_EQ(FilesOfKind(*kdu, 4).size(), 1u);
    // The button shows viewing, because the Sarnel file is in fact on the module.
    EXPECT_EQ(form->cmdViewAudit->text(), "View Audit Data");
}

// A listing that broke off is made again before anything is created, and only what it shows missing is made.
TEST_F(ModuleAuditWindow, AfterABrokenListingOnlyTheAuditFilesTheModuleLacksAreCreated)
{
    // Each case plugs its own unit holding the 20-record Sarnel file, plus the Tekra file when
    // tekraHeld is set. The shown field lists the messages expected from EnableAuditMode.
    const struct {
        const char* what;
        bool tekraHeld;
        std::vector<QString> shown;
        size_t sarnelFiles, tekraFiles;
    } cases[] = {
        {"both held", true, {"Audit mode already enabled!"}, 1, 1},
        {"the Sarnel file held", false, {}, 1, 1},
    };
    // The first listing entry never answers, so the limits are shortened to keep the wait short.
    ShortTimeLimits();
    Launch();
    // Both cases run in one window. Each ends by unplugging its unit and waiting until none is in
    // use, so the next arrival starts clean.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ModuleFile> files = {AuditFile(AuditFileKind::Sarnel, SarnelRecords())};
        if (c.tekraHeld)
            files.push_back(AuditFile(AuditFileKind::Tekra, TekraRecords));
        auto kdu = ConnectKduWith(std::move(files));
        // The first entry never answers: the listing holds nothing, and audit mode looks off.
        kdu->AddFault(CmdEnum, {UsbFaultKind::NoReply, 1, 0});
        form->Module.RefreshKduFileList(form->Module.KduInUse);
        ASSERT_TRUE(form->Module.KduListStale);
        // With nothing listed, the Sarnel file looks absent, the state in which a create would
        // duplicate it.
        ASSERT_EQ(form->Module.KduFiles.AuditFileId, -1);
        messages.clear();
        const size_t before = kdu->Requests().size();
        // The stale listing is made again first. The fault is used up, so this listing reaches
        // every entry.
        form->Module.EnableAuditMode();
        std::vector<QString> shown;
        for (const MessageRequest& m : messages)
            shown.push_back(m.text);
        ASSERT_EQ(shown, c.shown);
        // The title is checked only in the case that expects a message.
        if (!c.shown.empty()) {
            EXPECT_EQ(messages[0].title, "Audit Mode");
        }
        const auto sarnel = FilesOfKind(*kdu, 1);
        ASSERT_EQ(sarnel.size(), c.sarnelFiles);
        // The Sarnel file is still the original with its records, not a new one-byte file.
        EXPECT_EQ(sarnel[0].Contents, SarnelRecords()) << "the records collected stay the ones to view";
        EXPECT_EQ(FilesOfKind(*kdu, 4).size(), c.tekraFiles);
        // When both files are held, only listing requests follow. In the other case the Tekra file
        // is created without a message.
        if (c.tekraHeld) {
            for (int command : Commands(*kdu, before))
                EXPECT_EQ(command, CmdEnum);
        }
        // The new listing points the audit id at the held Sarnel file's number.
        EXPECT_EQ(form->Module.KduFiles.AuditFileId, int32_t(sarnel[0].Number));
        Unplug(ports.back());
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Module.KduInUse == 0; }, 5000));
    }
}

TEST_F(ModuleAuditWindow, RecordsCollectedSinceTheListingAreReadToo)
{
    Launch();
    // The module starts with a Sarnel file of just its leading byte, and the arrival listing
    // records that size.
    auto kdu = ConnectKduWith({AuditFile(AuditFileKind::Sarnel, {0x00})});
    // The module collects records after the listing: its entry lags behind the data.
    const Bytes sarnel = SarnelRecords();
    // Without the window knowing, the file is replaced by one holding the 20 records, while the
    // listing still says one byte.
    kdu->WithFiles([&](ModuleFiles& files) {
        for (const ModuleFile& f : files.Files())
            if (f.DataFileKind == 1) {
                // Copied before the delete, so nothing of f is read after the collection changes.
                // The return ends the loop straight after.
                ModuleFile grown = f;
                grown.Contents = sarnel;
                files.Delete(f.Number);
                return files.Add(grown);
            }
        return false;
    });
    SelectListed(*form, "TyxAuditData.bin");
    form->cmdViewAudit->click();
    EXPECT_TRUE(messages.empty());
    ASSERT_FALSE(form->frmKDUAuditData->isHidden());
    // All 20 rows are shown, so the read was not limited to the size the stale listing gave.
    EXPECT_EQ(AuditList()->rowCount(), 20);
}

TEST_F(ModuleAuditWindow, ViewingReadsTheFileWithProgressAndShowsEveryRecord)
{
    Launch();
    const Bytes sarnel = SarnelRecords();
    // A configuration file is present too, so the list also holds an entry that is not audit data.
    ConnectKduWith({ConfigFile(), AuditFile(AuditFileKind::Sarnel, sarnel),
                    AuditFile(AuditFileKind::Tekra, TekraRecords)});
    ASSERT_EQ(form->cmdViewAudit->text(), "View Audit Data");
    SelectListed(*form, "TyxAuditData.bin");

    std::vector<int> shown;
    // Records every value the progress bar takes during the read.
    QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [&](int v) { shown.push_back(v); });
    // Posted before the read: it runs before the last piece only if the window keeps handling its events.
    bool handledDuringRead = false;
    QTimer::singleShot(0, form.get(), [&] {
        // Set true only if, while the read is still running, the module is busy and the bar has
        // not reached its maximum.
        handledDuringRead = form->Module.ModuleBusy && form->ProgressBar1->value() < form->ProgressBar1->maximum();
    });
    form->cmdViewAudit->click();
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(handledDuringRead);
    // The bar's maximum is the file size, 861.
    EXPECT_EQ(form->ProgressBar1->maximum(), int(sarnel.size()));
    // The read moves in pieces of 255 bytes: 255, 510, 765, and then the last 96 bytes reach 861.
    EXPECT_EQ(shown, (std::vector<int>{255, 510, 765, 861}));

    ASSERT_FALSE(form->frmKDUAuditData->isHidden());
    ASSERT_EQ(AuditList()->rowCount(), 20);
    EXPECT_EQ(AuditList()->index(0, ColumnSerial).data().toString(), "TS500012345");
    // Record 0 was built with 0x42, and its revision cell reads 042.
    EXPECT_EQ(AuditList()->index(0, ColumnRevision).data().toString(), "042");
    // The 0x42 layout carries no pre-escrow count, so the cell reads n/a; record 0 also has no
    // timestamp.
    EXPECT_EQ(AuditList()->index(0, ColumnPreEscrows).data().toString(), "n/a");
    EXPECT_FALSE(AuditList()->index(0, ColumnTimestamp).data().isValid());
    // Record 19 is packed: byte 25 (0x13) holds starts bits 16 to 19 and pre-escrows bits 0 to 3.
    EXPECT_EQ(AuditList()->index(19, ColumnStarts).data().toString(), "196608");
    EXPECT_EQ(AuditList()->index(19, ColumnPreEscrows).data().toString(), "1");
    // Record 18 uses the 0x42 layout, where field 25 is shown as its starts unchanged: 18.
    EXPECT_EQ(AuditList()->index(18, ColumnStarts).data().toString(), "18");
    EXPECT_EQ(AuditList()->index(19, ColumnTimestamp).data().toString(), "1/1/10");
    // No bytes are left over after the last whole record, so the truncation note stays hidden.
    EXPECT_TRUE(form->frmKDUAuditData->lblAuditStatus->isHidden());

    // Viewing the Tekra file replaces the rows with its two records.
    SelectListed(*form, "TyxTekraAuditData.bin");
    form->cmdViewAudit->click();
    ASSERT_EQ(AuditList()->rowCount(), 2);
    // Fields 30 to 34 (10, 6, 15, 9, 5) are shown as month 06, day 15, year 10, and 09:05.
    EXPECT_EQ(AuditList()->index(0, ColumnTimestamp).data().toString(), "06/15/10 09:05");
    EXPECT_EQ(AuditList()->index(1, ColumnStarts).data().toString(), "7");
}

TEST_F(ModuleAuditWindow, TheDemoModulesAuditFileShowsItsThreeRecords)
{
    Launch();
    // The demo module, seeded with its own files, including a Sarnel audit file.
    auto kdu = Module();
    Plug(kdu);
    ASSERT_TRUE(Connected());
    SelectListed(*form, "TyxAuditData.bin");
    // Called directly, since the button stays hidden without the access code.
    form->cmdViewAudit_Click();
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(AuditList()->rowCount(), 3);
    // The demo's Sarnel audit file holds three records, and this is the third one's serial.
    EXPECT_EQ(AuditList()->index(2, ColumnSerial).data().toString(), "TS500012399");
}

TEST_F(ModuleAuditWindow, ATruncatedFileShowsItsWholeRecordsAndSaysSo)
{
    Launch();
    Bytes cut = SarnelRecords();
    // 1 + 2 × 43 + 10 = 97 bytes: the leading byte, two whole records and 10 bytes of a third.
    cut.resize(1 + 2 * 43 + 10);
    ConnectKduWith({AuditFile(AuditFileKind::Sarnel, cut)});
    SelectListed(*form, "TyxAuditData.bin");
    form->cmdViewAudit->click();
    EXPECT_TRUE(messages.empty());
    // Only the two whole records become rows, and the 10 stray bytes are reported instead.
    EXPECT_EQ(AuditList()->rowCount(), 2);
    EXPECT_FALSE(form->frmKDUAuditData->lblAuditStatus->isHidden());
    EXPECT_EQ(form->frmKDUAuditData->lblAuditStatus->text(),
              "Not shown: the last 10 bytes of the file, fewer than a whole record of 43 bytes.");
}

// Records appended to a file without its leading byte would be read one byte off.
TEST_F(ModuleAuditWindow, AnAuditFileOfNoBytesOpensNoView)
{
    Launch();
    // The Sarnel file exists but is empty while the Tekra file is normal, so the button still
    // offers viewing.
    ConnectKduWith({AuditFile(AuditFileKind::Sarnel, {}), AuditFile(AuditFileKind::Tekra, TekraRecords)});
    ASSERT_EQ(form->cmdViewAudit->text(), "View Audit Data");
    SelectListed(*form, "TyxAuditData.bin");
    form->cmdViewAudit->click();
    // The view is refused with a single message, and the frame never opens.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "The audit file on the KDU holds nothing, not even its first byte: erase it and "
                                "enable audit mode again.");
    EXPECT_TRUE(form->frmKDUAuditData->isHidden());
}

TEST_F(ModuleAuditWindow, TheRecordsOfAnErasedAuditFileLeaveTheView)
{
    Launch();
    ConnectKduWith({ConfigFile(), AuditFile(AuditFileKind::Sarnel, SarnelRecords()),
                    AuditFile(AuditFileKind::Tekra, TekraRecords)});
    SelectListed(*form, "TyxTekraAuditData.bin");
    form->cmdViewAudit->click();
    // The Tekra file is on view before anything is erased.
    ASSERT_EQ(AuditList()->rowCount(), 2);

    // Another file goes: the view stays.
    SelectListed(*form, "Tyx_Config.bin");
    // Erasing the configuration file, which is not on view, leaves the records in place.
    form->CommandKDUErase->click();
    ASSERT_FALSE(ListedNames(*form).contains("Tyx_Config.bin"));
    EXPECT_EQ(AuditList()->rowCount(), 2);

    SelectListed(*form, "TyxTekraAuditData.bin");
    // Erasing the file that is on view clears its rows.
    form->CommandKDUErase->click();
    ASSERT_FALSE(ListedNames(*form).contains("TyxTekraAuditData.bin"));
    EXPECT_EQ(AuditList()->rowCount(), 0);
}

// A listing that did not reach the file on view says nothing of whether it is gone.
TEST_F(ModuleAuditWindow, AListingBrokenOffBeforeTheFileOnViewKeepsItsRecords)
{
    Launch();
    auto kdu = ConnectKduWith({ConfigFile(), AuditFile(AuditFileKind::Sarnel, SarnelRecords()),
                               AuditFile(AuditFileKind::Tekra, TekraRecords)});
    SelectListed(*form, "TyxTekraAuditData.bin");
    form->cmdViewAudit->click();
    ASSERT_EQ(AuditList()->rowCount(), 2);

    // The listing after the erase breaks off at its second entry, the file on view.
    kdu->AddFault(CmdEnum, {UsbFaultKind::Status, 1, 1, 1, 1});
    SelectListed(*form, "Tyx_Config.bin");
    form->CommandKDUErase->click();
    ASSERT_TRUE(form->Module.KduListStale);
    // Only the Sarnel file is listed, and the listing is marked stale.
    ASSERT_EQ(ListedNames(*form), QStringList{"TyxAuditData.bin"});
    // A stale listing that lacks the viewed file keeps its two rows and leaves the frame open.
    EXPECT_EQ(AuditList()->rowCount(), 2);
    EXPECT_FALSE(form->frmKDUAuditData->isHidden());
}

TEST_F(ModuleAuditWindow, OnlyASelectedAuditFileIsRead)
{
    Launch();
    auto kdu = ConnectKduWith({ConfigFile(), AuditFile(AuditFileKind::Sarnel, SarnelRecords())});
    const size_t before = kdu->Requests().size();
    // No file is selected yet.
    form->cmdViewAudit->click();
    SelectListed(*form, "Tyx_Config.bin");
    // A file is selected, but it is not audit data.
    form->cmdViewAudit->click();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Please select a file.");
    EXPECT_EQ(messages[0].title, "No file selected");
    EXPECT_EQ(messages[1].text, "Not a valid audit file.");
    EXPECT_EQ(messages[1].title, "Invalid file");
    // Both refusals happen before any request goes to the module.
    EXPECT_EQ(kdu->Requests().size(), before) << "nothing was sent";
    EXPECT_TRUE(form->frmKDUAuditData->isHidden());
}

TEST_F(ModuleAuditWindow, AFailedReadKeepsWhatTheListShowed)
{
    Launch();
    auto kdu = ConnectKduWith({AuditFile(AuditFileKind::Sarnel, SarnelRecords()),
                               AuditFile(AuditFileKind::Tekra, TekraRecords)});
    SelectListed(*form, "TyxTekraAuditData.bin");
    form->cmdViewAudit->click();
    ASSERT_EQ(AuditList()->rowCount(), 2);

    // A read fault whose status the window reports as File corrupt - Format KDU, set while viewing
    // the 861-byte Sarnel file.
    kdu->AddFault(CmdRead, {UsbFaultKind::Status, 1, 2, 1, 6});
    SelectListed(*form, "TyxAuditData.bin");
    form->cmdViewAudit->click();
    ASSERT_EQ(messages.size(), 2u);
    // The status error comes first, followed by the read-failed box.
    EXPECT_EQ(messages[0].text, "Error reading BA: File corrupt - Format KDU");
    EXPECT_EQ(messages[1].text, "Could not read file from KDU");
    EXPECT_EQ(messages[1].title, "Read failed");
    // The Tekra rows shown before stay in the list.
    EXPECT_EQ(AuditList()->rowCount(), 2);
    EXPECT_EQ(AuditList()->index(0, ColumnSerial).data().toString(), "TT700012345");
    // The bar is reset to 0 after the failure.
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_FALSE(form->Module.ModuleBusy);
    // The last request the module saw is a close, so the failed read does not leave the file open.
    EXPECT_EQ(Commands(*kdu).back(), CmdClose) << "the file is closed after the failure";
}

TEST_F(ModuleAuditWindow, TheListIsSavedAsItShows)
{
    Launch();
    ConnectKduWith({AuditFile(AuditFileKind::Tekra, TekraRecords)});
    SelectListed(*form, "TyxTekraAuditData.bin");
    form->cmdViewAudit->click();
    // One answer is queued: the path for the dialog that the save opens.
    saveAnswers = {dir + "/audit.txt"};
    form->frmKDUAuditData->cmdSaveAuditData->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Audit data saved.");
    QFile saved(dir + "/audit.txt");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    // The written text matches AuditExportText of the model on view, byte for byte.
    EXPECT_EQ(text, AuditExportText(*AuditList()));
    // The last row: fixed-width columns separated by commas, ending in CR LF.
    EXPECT_TRUE(text.endsWith("TT700012346,  TYX-7-200,     018,           7,             0,             0,      "
                              "       0,             0,             0,             0,             0,             "
                              "1/1/10\r\n"))
        << text.toStdString();
}

TEST_F(ModuleAuditWindow, TheAuditFrameGoesWithTheModule)
{
    Launch();
    auto kdu = std::make_shared<ModuleEmulator>();
    // The file is added before plugging, and the audit button is not shown here.
    kdu->WithFiles([&](ModuleFiles& on) { return on.Add(AuditFile(AuditFileKind::Sarnel, SarnelRecords())); });
    const int port = Plug(kdu);
    ASSERT_TRUE(Connected());
    SelectListed(*form, "TyxAuditData.bin");
    // Called directly, since the button is hidden in this test.
    form->cmdViewAudit_Click();
    ASSERT_FALSE(form->frmKDUAuditData->isHidden());
    Unplug(port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label7[0]->text() == "DISCONNECTED"; }, 5000));
    // The frame hides once the window reports the unit gone.
    EXPECT_TRUE(form->frmKDUAuditData->isHidden());
}

}  // namespace
}  // namespace kovrin
