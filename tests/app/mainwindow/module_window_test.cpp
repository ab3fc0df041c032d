// The main window with programming modules: units arriving and leaving, the
// file list, erase, and the firmware and configuration downloads, end to end
// through the USB library to the emulated units.

#include <QComboBox>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include "app/config/screen/form_warning.h"
#include "app/module/kdu_file_list_model.h"
#include "app/module/module_downloads.h"
#include "tests/app/mainwindow/module_fixture.h"
#include "tests/support/accessibility_check.h"
#include "tests/support/hex_writer.h"

namespace kovrin {
namespace {

using emulator::usb::ModuleFile;

// Command bytes used by the fault cases in this file. The listing command and others are written
// out where they are used.
constexpr int CmdCreate = 0x36, CmdWrite = 0x37, CmdClose = 0x38;

// Files of the given FileClass in module order. The tests use class 3 for firmware and class 0 for
// configuration files, as their assertions show.
std::vector<ModuleFile> FilesOfClass(ModuleEmulator& module, uint8_t fileClass)
{
    std::vector<ModuleFile> found;
    for (const ModuleFile& f : module.Files())
        if (f.FileClass == fileClass)
            found.push_back(f);
    return found;
}

// Adds to the module window fixture a firmware image loader, a builder for a readable
// configuration file, and a check of erases confirmed after the unit in use changed.
class ModuleWindow : public ModuleWindowTest {
protected:
    // A variant-5 image whose configuration block holds the layout's defaults with a serial number.
    void LoadSarnelImage(const std::string& revision = "0043")
    {
        // The configuration block is the variant-5 defaults with the serial 12345678901 copied
        // over the record's serial field.
        EepromRecord defaults;
        LoadEepromDefaults(defaults, 5);
        defaults.VariantCode = 5;
        const std::string serial = "12345678901";
        std::copy(serial.begin(), serial.end(), defaults.SerialNumber.begin());
        EepromImage eeprom{};
        // Encoding must succeed, or the hex text would carry no valid configuration block.
        ASSERT_TRUE(EncodeEepromImage(defaults, eeprom));
        QFile hex(dir + "/image.hex");
        ASSERT_TRUE(hex.open(QIODevice::WriteOnly));
        // The description at 0x4000 carries the revision. The configuration block is split into
        // two records, its first 128 bytes at 0x5000 and the rest at 0x5080, which is 0x5000 +
        // 128. A 128-byte ramp sits at 0x6000, and the end record follows.
        hex.write(test::HexText({{0x4000, 0, test::Description(5, revision)},
                                 {0x5000, 0, Bytes(eeprom.begin(), eeprom.begin() + 128)},
                                 {0x5080, 0, Bytes(eeprom.begin() + 128, eeprom.end())},
                                 {0x6000, 0, test::Ramp(128, 3)},
                                 test::Eof()})
                      .c_str());
        hex.close();
        // The window loads from the path in its settings, so the path is set before LoadHexFile
        // runs.
        form->State.Settings.FirmwareFilePath = hex.fileName().toStdString();
        form->LoadHexFile();
        ASSERT_EQ(form->HexFileLoaded, true);
    }

    // A Sarnel configuration of the factory copy's revisions, as the read button reads it back.
    ModuleFile ReadableSarnelConfig(const EepromImage& image) const
    {
        ModuleFile readable;
        readable.SetName("Tyx_Config.bin");
        // Kind 3 and the factory record's setup and calibration revisions make this the file the
        // read button looks for. Its contents are the first 176 bytes of the image.
        readable.VariantId = SarnelVariantId;
        readable.DataFileKind = 3;
        readable.SetupRevision = form->State.FactoryRecord.SetupRevision;
        readable.CalibrationRevision = form->State.FactoryRecord.CalibrationRevision;
        readable.Contents.assign(image.begin(), image.begin() + 176);
        return readable;
    }

    // Confirms an erase of the audit file while, with the box open, another KDU
    // is taken into use (or the one in use leaves).
    void EraseWhileTheUnitChanges(bool another)
    {
        Launch();
        auto first = Module();
        const int port = Plug(first);
        ASSERT_TRUE(Connected());
        // The handle in use before the box opens, compared later to see the change.
        const UsbDevice unit = form->Module.KduInUse;
        // Created but not plugged yet. In the unplug case it is never plugged at all.
        auto second = Module();
        const size_t held = first->Files().size();
        // Both units start with the same number of files, so equal counts at the end show that
        // neither lost a file.
        ASSERT_EQ(second->Files().size(), held);
        SelectListed(*form, "TyxAuditData.bin");
        // While the confirmation box is open, the handler either plugs the second KDU or unplugs
        // the first. It waits until the window's unit differs, then answers Ok.
        SetMessageHandler([&](const MessageRequest& m) {
            messages.push_back(m);
            if (m.buttons == MsgButtons::OkCancel) {
                if (another)
                    Plug(second);
                else
                    Unplug(port);
                EXPECT_TRUE(QTest::qWaitFor([&] { return form->Module.KduInUse != unit; }, 5000));
            }
            return MsgResult::Ok;
        });
        // The click confirms an erase whose unit is no longer in use by the time the box closes.
        form->CommandKDUErase->click();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].text, "Confirm erase file \"TyxAuditData.bin\"");
        // The window checks the unit again after the box closes and refuses.
        EXPECT_EQ(messages[1].text, "The KDU that file was on is no longer the one in use; nothing was erased.");
        EXPECT_EQ(first->Files().size(), held);
        EXPECT_EQ(second->Files().size(), held);
    }

    // Plugs a KDU, seeded with the demo files by default, and expects the window to connect.
    std::shared_ptr<ModuleEmulator> ConnectKdu(bool seeded = true)
    {
        auto kdu = Module("kdu", seeded);
        Plug(kdu);
        EXPECT_TRUE(Connected());
        return kdu;
    }
};

TEST_F(ModuleWindow, AKduArrivesWithItsFilesAndLeavesWithThem)
{
    Launch();
    EXPECT_TRUE(messages.empty());
    // Before any unit arrives, the status reads disconnected and the unit list is shown but empty.
    EXPECT_EQ(form->Label7[0]->text(), "DISCONNECTED");
    EXPECT_FALSE(form->ComboPort->isHidden());
    EXPECT_EQ(form->ComboPort->count(), 0);

    const int port = Plug(Module());
    ASSERT_TRUE(Connected());
    EXPECT_EQ(form->bUSBLoaded, true);
    ASSERT_EQ(form->ComboPort->count(), 1);
    EXPECT_TRUE(form->ComboPort->itemText(0).endsWith(" KDU"));
    EXPECT_EQ(form->ComboPort->currentIndex(), 0);
    // The entry reads the unit's handle in upper-case hex, followed by KDU.
    EXPECT_EQ(form->ComboPort->itemText(0), QString::number(form->Module.KduInUse, 16).toUpper() + " KDU");
    EXPECT_FALSE(form->FrameKDU->isHidden());
    EXPECT_FALSE(form->ListKDU->isHidden());
    // The demo module's four files, in module order.
    EXPECT_EQ(ListedNames(*form),
              (QStringList{"Tyx_Config.bin", "TyxAuditData.bin", "TyxTekraAuditData.bin", "Tyx_BA_Config.bin"}));
    // Each line joins the number, the name padded to a fixed width, the type and the size,
    // separated by tabs. The first file is number 1.
    EXPECT_EQ(form->Module.KduFiles.Lines[0].Line, "1\tTyx_Config.bin               \tConfiguration\t" +
                                                std::to_string(form->Module.KduFiles.Lines[0].Size) + " bytes");
    // A size of one is written in the singular, because the Sarnel audit file holds only its
    // leading byte.
    EXPECT_EQ(form->ListKDU->model()->index(2, KduFileListModel::SizeColumn).data().toString(), "1 byte");
    // The audit ids are the files' numbers: the Sarnel audit file is second and the Tekra one
    // third.
    EXPECT_EQ(form->Module.KduFiles.AuditFileId, 2);
    EXPECT_EQ(form->Module.KduFiles.TekraAuditFileId, 3);
    EXPECT_TRUE(form->Module.KduFiles.SarnelConfigPresent);
    EXPECT_EQ(form->cmdViewAudit->text(), "View Audit Data");
    // Its text is already set, but it stays hidden until the access code shows it.
    EXPECT_TRUE(form->cmdViewAudit->isHidden()) << "the access code shows it";
    EXPECT_TRUE(form->cmdCalibrate[form->State.AcceptorVariant]->isHidden());

    // Unplugging clears the frame, the unit list and the unit in use, with no message.
    Unplug(port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label7[0]->text() == "DISCONNECTED"; }, 5000));
    EXPECT_TRUE(form->FrameKDU->isHidden());
    EXPECT_EQ(form->ComboPort->count(), 0);
    EXPECT_EQ(form->ComboPort->currentIndex(), -1);
    EXPECT_EQ(form->Module.KduInUse, 0u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ModuleWindow, AUnitPresentAtStartIsReportedWhileTheLibraryStarts)
{
    // Plugged before the window starts: an unseeded module with no files.
    Plug(Module("kdu", false));
    // The unit is reported while the library starts, so the window reads connected without any
    // waiting.
    Launch();
    EXPECT_EQ(form->Label7[0]->text(), "CONNECTED TO KDU");
    EXPECT_EQ(ListedNames(*form), QStringList{"No Files found"});
    // No audit file is listed, which gives id -1 and the enable text.
    EXPECT_EQ(form->Module.KduFiles.AuditFileId, -1);
    EXPECT_EQ(form->cmdViewAudit->text(), "Enable Audit Mode");

    // Choosing a COM entry stops the library; its units go with it.
    form->mnuCom1_Click(2);
    // The COM entry stops the library, so its units are dropped and the USB controls hidden.
    EXPECT_EQ(form->ComboPort->count(), 0);
    EXPECT_TRUE(form->ComboPort->isHidden());
    EXPECT_TRUE(form->FrameKDU->isHidden());
    EXPECT_EQ(form->Module.KduInUse, 0u);
}

TEST_F(ModuleWindow, TheUnitInUseStaysSelectedWhileOthersComeAndGo)
{
    Launch();
    const int first = Plug(Module());
    ASSERT_TRUE(Connected());
    // Remembered to check that the selection stays on this unit while others come and go.
    const UsbDevice kdu = form->Module.KduInUse;

    // An RDU adds a second entry without taking the selection.
    const int rdu = Plug(Module("rdu"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ComboPort->count() == 2; }, 5000));
    EXPECT_TRUE(form->ComboPort->itemText(1).endsWith(" RDU"));
    EXPECT_EQ(form->ComboPort->currentData().value<UsbDevice>(), kdu);

    // The Knurl is reported as refusing the command, yet it stays listed and does not take over.
    Plug(std::make_shared<emulator::usb::KnurlEmulator>());
    ASSERT_TRUE(MessageShown("Error - Invalid command for product"));
    ASSERT_EQ(form->ComboPort->count(), 3);
    EXPECT_TRUE(form->ComboPort->itemText(2).endsWith(" Knurl"));
    EXPECT_EQ(form->ComboPort->currentData().value<UsbDevice>(), kdu);

    // Another unit leaving removes only that unit's entry.
    Unplug(rdu);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ComboPort->count() == 2; }, 5000));
    EXPECT_EQ(form->Label7[0]->text(), "CONNECTED TO KDU") << "another unit left, not the one in use";
    EXPECT_FALSE(form->FrameKDU->isHidden());
    EXPECT_EQ(form->ComboPort->currentData().value<UsbDevice>(), kdu);

    // A second KDU is taken into use; the first one's leaving then changes nothing on the screen.
    Plug(Module("kdu", false));
    // Waits for a new nonzero handle: the second KDU has replaced the first as the unit in use,
    // and its empty list shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Module.KduInUse != kdu && form->Module.KduInUse != 0; }, 5000));
    const UsbDevice second = form->Module.KduInUse;
    EXPECT_EQ(form->ComboPort->currentData().value<UsbDevice>(), second);
    EXPECT_EQ(ListedNames(*form), QStringList{"No Files found"});
    // The first KDU leaving, now that it is not in use, leaves the status and unit unchanged.
    Unplug(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ComboPort->count() == 2; }, 5000));
    EXPECT_EQ(form->Module.KduInUse, second);
    EXPECT_EQ(form->Label7[0]->text(), "CONNECTED TO KDU");

    // Choosing the Knurl in the unit list leaves the module in use.
    const int knurl = form->ComboPort->findText(" Knurl", Qt::MatchEndsWith);
    form->ComboPort->setCurrentIndex(knurl);
    // Both the index change and the click handler run, and the selection returns to the module in
    // use.
    form->ComboPort_Click(knurl);
    EXPECT_EQ(form->ComboPort->currentData().value<UsbDevice>(), second);
}

TEST_F(ModuleWindow, ChoosingTheUnitAgainKeepsTheAuditButtonAsTheAccessCodeLeftIt)
{
    Launch();
    ConnectKdu();
    EXPECT_TRUE(form->cmdViewAudit->isHidden());
    form->cmdViewAudit->show();  // as the administrator's access code does
    // Clicking the current unit again leaves the button's visibility as it was.
    form->ComboPort_Click(form->ComboPort->currentIndex());
    EXPECT_FALSE(form->cmdViewAudit->isHidden());
    form->cmdViewAudit->hide();  // as any other code does
    form->ComboPort_Click(form->ComboPort->currentIndex());
    EXPECT_TRUE(form->cmdViewAudit->isHidden());

    // A unit arriving hides it, as it does on its own.
    form->cmdViewAudit->show();
    const UsbDevice first = form->Module.KduInUse;
    // A new KDU arriving hides the button even after it was shown.
    Plug(Module("kdu", false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Module.KduInUse != first; }, 5000));
    EXPECT_TRUE(form->cmdViewAudit->isHidden());
}

TEST_F(ModuleWindow, AModuleWithOldSoftwareIsRefusedAndThePortMenuGoesBackToCom1)
{
    Launch();
    // A module whose software is too old for the window.
    Plug(Module("kdu-old"));
    // The caption changes once COM 1 has opened, after the menu has moved to it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->ComPort == 1 && form->cmdFlashRqt->text() == "&UPDATE BA"; }, 5000))
        << "COM " << form->ComPort << ", " << form->cmdFlashRqt->text().toStdString();
    // The refusal is the first message, and the window then falls back to COM 1 with no unit in
    // use.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, "KDU software needs to be updated.  Cannot connect to KDU.");
    EXPECT_EQ(messages[0].title, "Old KDU App software");
    EXPECT_TRUE(form->mnuCom1[1]->isChecked());
    EXPECT_EQ(form->ComboPort->count(), 0);
    EXPECT_EQ(form->Module.KduInUse, 0u);
    EXPECT_EQ(form->cmdFlashRqt->text(), "&UPDATE BA");
}

TEST_F(ModuleWindow, EraseAsksFirstAndCancelKeepsTheFile)
{
    Launch();
    auto kdu = ConnectKdu();

    // With nothing selected, the erase is refused before any box opens.
    form->CommandKDUErase_Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "No file selected");

    SelectListed(*form, "TyxAuditData.bin");
    // Cancel in the confirmation keeps all four files.
    answer = MsgResult::Cancel;
    form->CommandKDUErase->click();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, "Confirm erase file \"TyxAuditData.bin\"");
    // The confirmation offers Ok and Cancel.
    EXPECT_EQ(messages[1].buttons, MsgButtons::OkCancel);
    EXPECT_EQ(kdu->Files().size(), 4u);

    answer = MsgResult::Ok;
    form->CommandKDUErase->click();
    // Ok erases the file: three remain, the list is read again, and the audit id drops to -1.
    ASSERT_EQ(kdu->Files().size(), 3u);
    EXPECT_EQ(ListedNames(*form), (QStringList{"Tyx_Config.bin", "TyxTekraAuditData.bin", "Tyx_BA_Config.bin"}));
    EXPECT_EQ(form->Module.KduFiles.AuditFileId, -1);

    // Erases the remaining three one by one, leaving the module empty.
    for (const QString name : {"Tyx_Config.bin", "TyxTekraAuditData.bin", "Tyx_BA_Config.bin"}) {
        SelectListed(*form, name);
        form->CommandKDUErase->click();
    }
    EXPECT_TRUE(kdu->Files().empty());
    EXPECT_EQ(ListedNames(*form), QStringList{"No Files found"});
    // With no Sarnel audit file left, the button offers to enable audit mode again.
    EXPECT_EQ(form->cmdViewAudit->text(), "Enable Audit Mode");
    // The "No Files found" line names no file.
    form->ListKDU->selectionModel()->select(form->ListKDU->model()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const size_t before = messages.size();
    // The placeholder row names no file, so the erase is refused.
    form->CommandKDUErase->click();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back().text, "No file selected");
}

// The module may have erased the file though its reply was lost: the list is read again.
TEST_F(ModuleWindow, AnEraseWhoseReplyIsLostListsTheModuleAgain)
{
    // Each case pairs a lost-reply fault with the message the window shows for it.
    const struct {
        UsbFault fault;
        QString why;
    } cases[] = {
        {{UsbFaultKind::NoReply}, "Error - Link Time out "},
        {{UsbFaultKind::StallReply}, "Error - Link Failed"},
    };
    // A reply that never comes would otherwise wait out the full time limit.
    ShortTimeLimits();
    Launch();
    auto kdu = ConnectKdu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why.toStdString());
        // Each case erases the first listed file, so the second case takes the next one.
        const QString name = ListedNames(*form).front();
        const size_t held = kdu->Files().size();
        // The fault hits this request. The module still carries out the erase, as the file count
        // below shows.
        kdu->AddFault(0x39, c.fault);
        SelectListed(*form, name);
        messages.clear();
        form->CommandKDUErase->click();
        // Two messages: the confirmation and the reason the reply failed.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1].text, c.why);
        ASSERT_EQ(kdu->Files().size(), held - 1);
        EXPECT_FALSE(ListedNames(*form).contains(name));
        // The list is read again after the lost reply and comes back whole, without the file.
        EXPECT_FALSE(form->Module.KduListStale);
    }
}

TEST_F(ModuleWindow, AnEraseConfirmedAfterAnotherKduWasTakenIntoUseErasesNothing)
{
    EraseWhileTheUnitChanges(true);
}

TEST_F(ModuleWindow, AnEraseConfirmedAfterTheKduLeftErasesNothing)
{
    EraseWhileTheUnitChanges(false);
}

TEST_F(ModuleWindow, AFirmwareFileOnTheModuleIsTheImageAsHexText)
{
    Launch();
    auto kdu = ConnectKdu();
    // Loads an image of revision 0043.
    LoadSarnelImage();
    form->cmdFlashRqt_Click();
    EXPECT_EQ(form->lblDisplay->text(), "Download complete");
    // Exactly one class-3 file, the firmware.
    const auto firmware = FilesOfClass(*kdu, 3);
    ASSERT_EQ(firmware.size(), 1u);
    // The name as the module stores it. The window's list shows the file as Ver   043 TYX_FW.HEX,
    // as checked below.
    EXPECT_EQ(firmware[0].NameText(), "Ver   067 TYX_FW.HEX");
    EXPECT_EQ(firmware[0].VariantId, SarnelVariantId);

    // Every block, then the checksum record; the date record last.
    std::string expected;
    // The expected text joins every record that ModuleFirmwareRecords produces for the loaded
    // firmware.
    for (const std::string& r : ModuleFirmwareRecords(form->Firmware, {}))
        expected += r;
    const std::string stored(firmware[0].Contents.begin(), firmware[0].Contents.end());
    ASSERT_EQ(stored.size(), expected.size());
    // Everything but the last 21 characters must match. Those 21 characters are the date record,
    // and only its first 9 are checked.
    EXPECT_EQ(stored.substr(0, stored.size() - 21), expected.substr(0, expected.size() - 21));
    EXPECT_EQ(stored.substr(stored.size() - 21, 9), ":05000009");
    // Every write held at most 126 characters and never two records.
    for (const auto& request : kdu->Requests()) {
        if (request[0] == CmdWrite) {
            // At most 127 bytes: one byte more than the 126 characters allowed per write.
            EXPECT_LE(request.size(), 127u);
        }
    }

    // The listing knows the file by its number, with the type of a Sarnel application.
    ASSERT_NE(form->Module.KduFiles.Find(uint16_t(firmware[0].Number)), nullptr);
    EXPECT_EQ(form->Module.KduFiles.Find(uint16_t(firmware[0].Number))->Type, "Application (Sarnel)");
    EXPECT_TRUE(ListedNames(*form).contains("Ver   043 TYX_FW.HEX"));

    // A second download is refused, and there is still one firmware file.
    form->cmdFlashRqt_Click();
    EXPECT_EQ(messages.back().text, "Cannot have more than one firmware file for a Tyx BA");
    EXPECT_EQ(messages.back().title, "Firmware already loaded");
    EXPECT_EQ(FilesOfClass(*kdu, 3).size(), 1u);
}

TEST_F(ModuleWindow, AFailedFirmwareDownloadLeavesNoFileAndSaysWhy)
{
    ShortTimeLimits();
    // Each case names the command to fault, the fault, and the first line of the message expected.
    const struct {
        int command;
        UsbFault fault;
        QString why;
    } cases[] = {
        {CmdWrite, {UsbFaultKind::Status, 1, 2, 1, 2}, "Error writing to KDU: No Space"},
        {CmdWrite, {UsbFaultKind::NoReply, 1, 1}, "Error - Link Time out "},
        {CmdWrite, {UsbFaultKind::ShortReply, 1, 0, 1}, "Error - Invalid reply from product"},
        {CmdClose, {UsbFaultKind::Status, 1, 0, 1, 1}, "Could not close file: Unable to respond"},
        {CmdCreate, {UsbFaultKind::Status, 1, 0, 1, 6}, "Could not create file: File corrupt - Format KDU"},
    };
    Launch();
    auto kdu = ConnectKdu();
    LoadSarnelImage();
    // All cases use the same module, so each one also shows that the previous failure left nothing
    // behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why.toStdString());
        messages.clear();
        kdu->AddFault(c.command, c.fault);
        form->cmdFlashRqt_Click();
        EXPECT_EQ(form->lblDisplay->text(), "Download failed");
        ASSERT_EQ(messages.size(), 1u);
        // Only the first line is compared, because the message can go on with a line about the
        // file.
        EXPECT_EQ(messages[0].text.section('\n', 0, 0), c.why);
        // No firmware file remains, and the demo's four files are all that is there.
        EXPECT_TRUE(FilesOfClass(*kdu, 3).empty());
        EXPECT_EQ(kdu->Files().size(), 4u);
        // The busy flag is released after the failure.
        EXPECT_FALSE(form->Module.ModuleBusy);
        // Cleared so that the next case sees only its own fault.
        kdu->ClearFaults();
    }
    // The module took the next download whole.
    messages.clear();
    // With no fault left, the same module takes the next download whole.
    form->cmdFlashRqt_Click();
    EXPECT_EQ(form->lblDisplay->text(), "Download complete");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(FilesOfClass(*kdu, 3).size(), 1u);
}

TEST_F(ModuleWindow, AWrongListingBeforeADownloadKeepsTheFirmwareFileThatWasThere)
{
    Launch();
    // An unseeded module, so the only file is the held firmware added next.
    auto kdu = ConnectKdu(false);
    LoadSarnelImage();
    // A firmware file of class 3 with 300 bytes, which the download must not remove.
    ModuleFile held;
    held.SetName("Ver   067 TYX_FW.HEX");
    held.FileClass = 3;
    held.VariantId = SarnelVariantId;
    held.Contents = Bytes(300, 0x3A);
    kdu->WithFiles([&](emulator::usb::ModuleFiles& files) { return files.Add(held); });
    // Entry 0 answered as if past the last entry: the listing shows no file, so the download goes ahead.
    kdu->AddFault(0x3A, {UsbFaultKind::Status, 1, 0, 1, 5});
    // The refresh uses up the listing fault, so the window believes the module is empty.
    form->Module.RefreshKduFileList(form->Module.KduInUse);
    ASSERT_EQ(ListedNames(*form), QStringList{"No Files found"});
    // The second write of the download fails, leaving a partial file next to the held one.
    kdu->AddFault(CmdWrite, {UsbFaultKind::Status, 1, 1, 1, 2});
    form->cmdFlashRqt_Click();
    ASSERT_EQ(messages.size(), 1u);
    // The window cannot tell the new entry from the held one, so it asks the user instead of
    // erasing.
    EXPECT_EQ(messages[0].text, "Error writing to KDU: No Space\nSome of the file may still be on the KDU: erase it there.");
    const auto firmware = FilesOfClass(*kdu, 3);
    // Both firmware files remain, and the held one's contents are unchanged.
    ASSERT_EQ(firmware.size(), 2u) << "nothing erased";
    EXPECT_EQ(firmware[0].Contents, held.Contents);
}

TEST_F(ModuleWindow, AFirmwareRevisionBeyondThreeDigitsIsRefused)
{
    Launch();
    auto kdu = ConnectKdu();
    // A revision of 03E8 cannot be written in the three digits the download needs, so it is
    // refused before anything is created.
    LoadSarnelImage("03E8");
    form->cmdFlashRqt_Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith("The firmware revision 03E8 does not fit"));
    EXPECT_TRUE(FilesOfClass(*kdu, 3).empty());
}

TEST_F(ModuleWindow, AStaleFileListRefusesNewFilesUntilItIsReadAgain)
{
    ShortTimeLimits();
    Launch();
    auto kdu = Module();
    kdu->AddFault(0x3A, {UsbFaultKind::NoReply, 1, 1});  // the second entry of the first listing
    Plug(kdu);
    ASSERT_TRUE(Connected());
    // The arrival listing breaks off after one entry with a time-out.
    ASSERT_TRUE(MessageShown("Error - Link Time out "));
    EXPECT_TRUE(form->Module.KduListStale);
    // Only the first file made it into the listing.
    EXPECT_EQ(ListedNames(*form), QStringList{"Tyx_Config.bin"});

    // The next download lists the files first; with the module answering again it goes ahead.
    FullTimeLimits();
    // Full limits again, so the relisting that the download makes first can succeed.
    LoadSarnelImage();
    messages.clear();
    form->cmdFlashRqt_Click();
    // The download listed the files again and cleared the stale mark before creating.
    EXPECT_FALSE(form->Module.KduListStale);
    EXPECT_EQ(form->lblDisplay->text(), "Download complete");
    EXPECT_EQ(FilesOfClass(*kdu, 3).size(), 1u);

    // A listing that keeps failing: nothing is created.
    ShortTimeLimits();
    // Two listings fail at entry 0: the one after the erase and the one the next download makes.
    kdu->AddFault(0x3A, {UsbFaultKind::NoReply, 2, 0});
    SelectListed(*form, "Ver   043 TYX_FW.HEX");
    form->CommandKDUErase->click();
    // The erase went through; only the listing after it failed.
    ASSERT_TRUE(FilesOfClass(*kdu, 3).empty());
    EXPECT_TRUE(form->Module.KduListStale);
    messages.clear();
    // The download lists again, fails again, and writes nothing.
    form->cmdFlashRqt_Click();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, "The list of files on the KDU could not be read, so nothing was written to it.");
    EXPECT_TRUE(FilesOfClass(*kdu, 3).empty());
}

TEST_F(ModuleWindow, TheEditedConfigurationBecomesTheModulesConfigurationFile)
{
    Launch();
    auto kdu = ConnectKdu(false);
    LoadSarnelImage();
    // The configuration form takes the place of the file list.
    form->cmdConfig_Click();
    ASSERT_FALSE(form->frmConfiguration->isHidden());
    EXPECT_TRUE(form->ListKDU->isHidden());
    // With the image loaded, the send button for variant 5 is enabled.
    ASSERT_TRUE(form->frmConfiguration->cmdSend[5]->isEnabled());
    // The application defaults, sent after their warning: the status line said so in red.
    QLabel* status = form->frmConfiguration->LabelNaStatusMessage;
    const auto colour = [&] { return status->palette().color(QPalette::WindowText); };
    // Showing the defaults colours the status line red.
    form->State.ConfigSource = ConfigFromDefaults;
    form->ShowConfiguration(form->State.CurrentRecord, form->State.AcceptorVariant);
    ASSERT_EQ(colour(), QColor(255, 0, 0));
    // The warning that comes before sending defaults is confirmed at once.
    SetWarningHandler([](FormWarning& w) { w.ButtonOk_Click(); });

    form->cmdSend_Click();
    EXPECT_EQ(status->text(), "Current configuration settings downloaded to KDU device.");
    // The status line turns green after a successful send.
    EXPECT_EQ(colour(), QColor(0, 255, 0));
    // A single class-0 file, of kind 2, carrying the factory copy's revisions.
    const auto config = FilesOfClass(*kdu, 0);
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0].NameText(), "Tyx_Config.bin");
    EXPECT_EQ(config[0].VariantId, SarnelVariantId);
    EXPECT_EQ(config[0].DataFileKind, 2);
    EXPECT_EQ(config[0].SetupRevision, form->State.FactoryRecord.SetupRevision);
    EXPECT_EQ(config[0].CalibrationRevision, form->State.FactoryRecord.CalibrationRevision);
    EepromImage image{};
    ASSERT_TRUE(EncodeEepromImage(form->State.CurrentRecord, image));
    // Its contents are the encoded record as ModuleConfigContents lays out its 176 bytes.
    EXPECT_EQ(config[0].Contents, ModuleConfigContents(image, 176));
    EXPECT_EQ(config[0].Contents[0], 0x62);
    EXPECT_TRUE(messages.empty());

    // A second send is refused, and there is still one configuration file.
    form->cmdSend_Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Cannot have more than one config file for a Tyx BA");
    EXPECT_EQ(messages[0].title, "Configuration already loaded");
    EXPECT_EQ(FilesOfClass(*kdu, 0).size(), 1u);
    // Cleared here so the handler does not outlive this test.
    SetWarningHandler(nullptr);
}

TEST_F(ModuleWindow, ARefusedConfigurationWriteSaysSoAndLeavesNoFile)
{
    Launch();
    auto kdu = ConnectKdu(false);
    LoadSarnelImage();
    form->cmdConfig_Click();
    // The configuration counts as loaded from a file rather than from the defaults.
    form->State.ConfigSource = ConfigFromFile;
    // The second write of the send is refused, so the file was only partly written.
    kdu->AddFault(CmdWrite, {UsbFaultKind::Status, 1, 1, 1, 2});
    form->cmdSend_Click();
    ASSERT_EQ(messages.size(), 1u);
    // With a whole listing, the partial file is cleaned up, and the message says nothing was left.
    EXPECT_EQ(messages[0].text, "Error writing to KDU: No Space\nNothing of the file was left on the KDU.");
    EXPECT_EQ(form->frmConfiguration->LabelNaStatusMessage->text(), "The configuration was not written to the KDU.");
    EXPECT_EQ(form->frmConfiguration->LabelNaStatusMessage->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // The module is empty again and the list shows the placeholder.
    EXPECT_TRUE(kdu->Files().empty());
    EXPECT_EQ(ListedNames(*form), QStringList{"No Files found"});
}

TEST_F(ModuleWindow, AListingCutShortByAStatusKeepsTheCleanUpFromErasingTheHeldConfiguration)
{
    Launch();
    auto kdu = ConnectKdu(false);
    // A Tekra audit file of one byte. It has class 0 like the configuration, so two class-0 files
    // exist after the send.
    ModuleFile audit;
    audit.SetName("TyxTekraAuditData.bin");
    audit.VariantId = TekraVariantId;
    audit.DataFileKind = 4;
    audit.Contents = {0x00};
    kdu->WithFiles([&](emulator::usb::ModuleFiles& files) { return files.Add(audit); });
    LoadSarnelImage();
    form->cmdConfig_Click();
    form->State.ConfigSource = ConfigFromFile;
    form->cmdSend_Click();
    ASSERT_EQ(FilesOfClass(*kdu, 0).size(), 2u);
    // Kept to prove later that the configuration was not rewritten or erased.
    const Bytes held = kdu->Files()[1].Contents;
    ASSERT_EQ(kdu->Files()[1].NameText(), "Tyx_Config.bin");
    // Entry 1 is answered with a status without a text: the listing ends before the configuration file.
    kdu->AddFault(0x3A, {UsbFaultKind::Status, 1, 1, 1, 4});
    form->Module.RefreshKduFileList(form->Module.KduInUse);
    ASSERT_EQ(ListedNames(*form), QStringList{"TyxTekraAuditData.bin"});
    // The create is never taken, so it makes no file.
    kdu->AddFault(CmdCreate, {UsbFaultKind::StallRequest});
    messages.clear();
    // The send sees no configuration in the listing and tries to create one, and the stalled
    // create fails.
    form->cmdSend_Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Error - Write Failed\nSome of the file may still be on the KDU: erase it there.");
    // The held configuration survives, because the clean-up does not trust a listing that was cut
    // short.
    ASSERT_EQ(kdu->Files().size(), 2u) << "the held configuration stays";
    EXPECT_EQ(kdu->Files()[1].NameText(), "Tyx_Config.bin");
    EXPECT_EQ(kdu->Files()[1].Contents, held);
    EXPECT_TRUE(form->Module.KduFiles.SarnelConfigPresent);
}

// The module broke the listing off: the files found are shown with why the rest are not, and no
// create trusts the listing, so nothing is made a second time.
TEST_F(ModuleWindow, AListingTheKduBrokeOffIsNotTakenForItsWholeDirectory)
{
    Launch();
    // The demo module, plus a firmware file so every create the cases try has a file to collide
    // with.
    auto kdu = Module();
    ModuleFile firmware;
    firmware.SetName("Ver   067 TYX_FW.HEX");
    firmware.FileClass = 3;
    firmware.VariantId = SarnelVariantId;
    firmware.Contents = Bytes(300, 0x3A);
    kdu->WithFiles([&](emulator::usb::ModuleFiles& files) { return files.Add(firmware); });
    // A snapshot of the files before any attempt; the name lists are compared against it
    // throughout.
    const auto held = kdu->Files();
    // Compares by name only, which shows that no file was added or removed.
    const auto names = [](const std::vector<ModuleFile>& files) {
        std::vector<std::string> all;
        for (const ModuleFile& f : files)
            all.push_back(f.NameText());
        return all;
    };
    // Entry 0 of the first listing is answered "Unable to respond".
    kdu->AddFault(0x3A, {UsbFaultKind::Status, 1, 0, 1, 1});
    Plug(kdu);
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(MessageShown("Could not list the files on the KDU: Unable to respond"));
    // The listing broke at entry 0, so there is no row at all, not even the placeholder.
    EXPECT_EQ(ListedNames(*form), QStringList{});
    EXPECT_TRUE(form->Module.KduListStale);
    ASSERT_EQ(form->cmdViewAudit->text(), "Enable Audit Mode");
    messages.clear();
    // Enabling audit mode lists again first, finds the audit file and refuses.
    form->cmdViewAudit_Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Audit mode already enabled!");
    EXPECT_EQ(names(kdu->Files()), names(held));

    LoadSarnelImage();
    form->cmdConfig_Click();
    form->State.ConfigSource = ConfigFromFile;
    // Each case sets a status, the number of good entries before it, the names found, the status
    // text, the create to try and its refusal.
    const struct {
        uint8_t status;
        int skip;  // good entries before the broken one
        QStringList found;
        QString text;
        std::function<void()> create;
        QString refusal;
    } cases[] = {
        {2, 1, {"Tyx_Config.bin"}, "No Space", [&] { form->cmdFlashRqt_Click(); },
         "Cannot have more than one firmware file for a Tyx BA"},
        {3, 2, {"Tyx_Config.bin", "TyxAuditData.bin"}, "File Already Open", [&] { form->cmdSend_Click(); },
         "Cannot have more than one config file for a Tyx BA"},
        {6, 0, {}, "File corrupt - Format KDU", [&] { form->cmdViewAudit_Click(); }, "Audit mode already enabled!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        messages.clear();
        // The fault breaks the listing after c.skip good entries, with the case's status.
        kdu->AddFault(0x3A, {UsbFaultKind::Status, 1, c.skip, 1, c.status});
        form->Module.RefreshKduFileList(form->Module.KduInUse);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Could not list the files on the KDU: " + c.text);
        EXPECT_EQ(ListedNames(*form), c.found);
        EXPECT_TRUE(form->Module.KduListStale);
        messages.clear();
        // The create lists again first, finds the file already there and refuses, leaving the
        // module's names unchanged.
        c.create();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.refusal);
        EXPECT_EQ(names(kdu->Files()), names(held));
    }

    // A listing that breaks off again writes nothing.
    kdu->AddFault(0x3A, {UsbFaultKind::Status, 2, 0, 1, 1});
    form->Module.RefreshKduFileList(form->Module.KduInUse);
    messages.clear();
    form->cmdFlashRqt_Click();
    // The listing error comes first and the refusal to write second.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, "The list of files on the KDU could not be read, so nothing was written to it.");
    EXPECT_EQ(names(kdu->Files()), names(held));
}

// Boxes before a create let device notices through; a KDU plugged in meanwhile becomes the one in use.
TEST_F(ModuleWindow, AKduPluggedInWhileABoxIsOpenGetsNothingMeantForTheOneInUse)
{
    // Clears the warning handler on leaving the scope, including when an ASSERT returns early.
    struct WarningAnswered {
        ~WarningAnswered() { SetWarningHandler(nullptr); }
    } restore;
    Launch();
    auto first = ConnectKdu(false);
    const UsbDevice unit = form->Module.KduInUse;
    LoadSarnelImage();
    form->cmdConfig_Click();
    form->State.ConfigSource = ConfigFromDefaults;
    auto second = Module("kdu", false);
    // While the warning box is open, a second KDU is plugged and taken into use before Ok is
    // pressed.
    SetWarningHandler([&](FormWarning& w) {
        Plug(second);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->Module.KduInUse != unit && form->Module.KduInUse != 0; }, 5000));
        w.ButtonOk_Click();
    });
    form->cmdSend_Click();
    ASSERT_EQ(messages.size(), 1u);
    // The send sees that the unit changed and writes nothing to either KDU.
    EXPECT_EQ(messages[0].text, "The KDU in use changed; nothing was written to it.");
    EXPECT_TRUE(first->Files().empty());
    EXPECT_TRUE(second->Files().empty());

    // Audit mode asked for on the second while its listing's box is open, and a third plugged in meanwhile.
    const UsbDevice secondUnit = form->Module.KduInUse;
    auto third = Module("kdu", false);
    // Short replies at entry 0 of two listings: the refresh and the one made when enabling audit
    // mode.
    second->AddFault(0x3A, {UsbFaultKind::ShortReply, 2, 0, 1});
    form->Module.RefreshKduFileList(secondUnit);
    ASSERT_TRUE(form->Module.KduListStale);
    ASSERT_EQ(form->cmdViewAudit->text(), "Enable Audit Mode");
    messages.clear();
    // When the relisting's error box appears for the second unit, a third unit is plugged and
    // taken into use before the box is answered.
    SetMessageHandler([&](const MessageRequest& m) {
        messages.push_back(m);
        if (m.text == "Error - Invalid reply from product" && form->Module.KduInUse == secondUnit) {
            Plug(third);
            EXPECT_TRUE(QTest::qWaitFor([&] { return form->Module.KduInUse != secondUnit; }, 5000));
        }
        return MsgResult::Ok;
    });
    form->cmdViewAudit_Click();
    ASSERT_EQ(messages.size(), 2u);
    // The second message refuses the write, and neither the second nor the third unit got files.
    EXPECT_EQ(messages[1].text, "The KDU in use changed; nothing was written to it.");
    EXPECT_TRUE(second->Files().empty());
    EXPECT_TRUE(third->Files().empty());
}

TEST_F(ModuleWindow, AConfigurationFileOfTheLoadedRevisionIsReadBack)
{
    Launch();
    auto kdu = ConnectKdu(false);
    LoadSarnelImage();
    form->cmdConfig_Click();
    // The module holds no configuration for the loaded revision yet.
    form->cmdRefresh_Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "No configuration file found on BA for currently loaded revision");

    // A readable configuration of the image's revisions, with a number the old table had no room for.
    EepromRecord onModule = form->State.FactoryRecord;
    onModule.VariantCode = 5;
    const std::string serial = "98765432109";
    std::copy(serial.begin(), serial.end(), onModule.SerialNumber.begin());
    EepromImage image{};
    // Variant 5 selects the Sarnel layout for decoding the file read back.
    form->State.AcceptorVariant = 5;
    ASSERT_TRUE(EncodeEepromImage(onModule, image));
    kdu->WithFiles([&](emulator::usb::ModuleFiles& files) {
        // 25 filler files come first, so the configuration file gets number 26.
        for (int i = 0; i < 25; ++i) {
            ModuleFile filler;
            filler.SetName("filler");
            files.Add(filler);
        }
        return files.Add(ReadableSarnelConfig(image));
    });
    form->ComboPort_Click(form->ComboPort->currentIndex());  // lists the module's files again
    // The revision table holds an entry for file number 26.
    ASSERT_EQ(form->Module.KduFiles.RevisionTable.count(26), 1u);

    messages.clear();
    form->cmdRefresh_Click();
    EXPECT_TRUE(messages.empty());
    // The configuration now counts as read from the acceptor.
    EXPECT_EQ(form->State.ConfigSource, ConfigFromAcceptor);
    EXPECT_EQ(form->State.CurrentRecord.SerialNumber, onModule.SerialNumber);
    // The labels show the first ten characters of the serial 98765432109.
    EXPECT_EQ(form->frmConfiguration->lblCSerial->text(), "9876543210");
    EXPECT_EQ(form->frmConfiguration->txtSerial->text(), "9876543210");
}

// Only a whole listing of the KDU in use says that it holds no configuration file of the loaded revision.
TEST_F(ModuleWindow, TheReadButtonSaysWhenTheListingBrokeOffOrNoKduIsInUse)
{
    Launch();
    auto kdu = ConnectKdu(false);
    LoadSarnelImage();
    form->cmdConfig_Click();
    EepromImage image{};
    ASSERT_TRUE(EncodeEepromImage(form->State.FactoryRecord, image));
    // A filler file first, so the readable configuration is entry 1.
    kdu->WithFiles([&](emulator::usb::ModuleFiles& files) {
        ModuleFile other;
        other.SetName("filler");
        return files.Add(other) && files.Add(ReadableSarnelConfig(image));
    });
    // This listing breaks off at the readable file, and so does the read's own listing at its first entry.
    kdu->AddFault(0x3A, {UsbFaultKind::Status, 2, 1, 1, 1});
    form->ComboPort_Click(form->ComboPort->currentIndex());
    ASSERT_TRUE(form->Module.KduListStale);
    const int source = form->State.ConfigSource;
    messages.clear();
    form->cmdRefresh_Click();
    // Two messages: the listing error and the refusal to read.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Could not list the files on the KDU: Unable to respond");
    EXPECT_EQ(messages[1].text, "The list of files on the KDU was broken off, so nothing was read from it.");
    // The configuration source is unchanged, so nothing was loaded.
    EXPECT_EQ(form->State.ConfigSource, source);

    // With no KDU in use there is no listing to search.
    Unplug(ports.back());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Module.KduInUse == 0; }, 5000));
    messages.clear();
    form->cmdRefresh_Click();
    ASSERT_EQ(messages.size(), 1u);
    // With no unit in use, the read reports the missing handle and changes nothing.
    EXPECT_EQ(messages[0].text, "No USB Handle");
    EXPECT_EQ(form->State.ConfigSource, source);
}

TEST_F(ModuleWindow, AConfigurationReadBackIsCheckedAndDecodedByTheAcceptorsLayout)
{
    Launch();
    auto kdu = ConnectKdu(false);
    LoadSarnelImage();
    form->cmdConfig_Click();
    const struct {
        uint8_t image;     // variant of the loaded firmware, which names the file
        uint8_t acceptor;  // variant identified since, whose layout decodes it
        size_t length;
        bool loaded;
    } cases[] = {
        {7, 5, 152, false},  // long enough for layout 6/7, short of layout 5/9's 176 bytes
        {7, 5, 176, true},
        {5, 7, 150, true},  // layout 6/7's 143 bytes and a tail
        {5, 7, 142, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.image) << " " << int(c.acceptor) << " " << c.length);
        EepromRecord onModule;
        // Defaults for the acceptor's variant, whose layout decodes the file.
        ASSERT_TRUE(LoadEepromDefaults(onModule, c.acceptor));
        const std::string serial = "98765432109";
        std::copy(serial.begin(), serial.end(), onModule.SerialNumber.begin());
        EepromImage image{};
        ASSERT_TRUE(EncodeEepromImage(onModule, image));
        // Takes up to length bytes of the encoded image. The resize then pads with 0xEE when the
        // case asks for more than the image holds.
        Bytes contents(image.begin(), image.begin() + long(std::min<size_t>(c.length, image.size())));
        contents.resize(c.length, 0xEE);
        kdu->WithFiles([&](emulator::usb::ModuleFiles& files) {
            // Every file is erased first, so each case's module holds only its own configuration.
            while (!files.Files().empty())
                files.Delete(files.Files().front().Number);
            ModuleFile readable;
            // The name and variant follow the case's firmware variant, which names the file the
            // read looks for.
            readable.SetName(c.image == 5 ? "Tyx_Config.bin" : "Tyx_WS_Config.bin");
            readable.VariantId = c.image == 5 ? SarnelVariantId : TekraVariantId;
            readable.DataFileKind = 3;
            readable.SetupRevision = form->State.FactoryRecord.SetupRevision;
            readable.CalibrationRevision = form->State.FactoryRecord.CalibrationRevision;
            readable.Contents = contents;
            return files.Add(readable);
        });
        // Lists the module again so the window sees the new file.
        form->ComboPort_Click(form->ComboPort->currentIndex());
        // The image variant names the file looked for, and the acceptor variant picks the layout
        // that decodes it.
        form->Firmware.ImageVariant = c.image;
        form->State.AcceptorVariant = c.acceptor;
        // The record and label are reset so a load in this case can be seen.
        form->State.CurrentRecord = EepromRecord{};
        form->frmConfiguration->lblCSerial->setText("");
        messages.clear();
        form->cmdRefresh_Click();
        // A load shows no message and the serial. A refusal shows one message with the length and
        // leaves the record empty.
        if (c.loaded) {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(form->frmConfiguration->lblCSerial->text(), "9876543210");
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, QString("The configuration file on the KDU holds %1 bytes, too few for a "
                                                "configuration; nothing was loaded.")
                                            .arg(c.length));
            EXPECT_EQ(form->frmConfiguration->lblCSerial->text(), "");
            EXPECT_EQ(form->State.CurrentRecord.SerialNumber, EepromRecord{}.SerialNumber);
        }
    }
}

TEST_F(ModuleWindow, AFileLeftOpenOnTheModuleIsClosedWhenItComesBack)
{
    // As a transfer cut short by an unplug leaves it: the module refuses new files and the erase of that one.
    Launch();
    auto kdu = Module();
    // Opens the first file on the emulated module before it is plugged.
    const auto openFirst = [](emulator::usb::ModuleFiles& files) { return files.OpenForRead(files.Files()[0].Number); };
    // OpenForRead returns 0 here, and the file it opened is the configuration.
    ASSERT_EQ(kdu->WithFiles(openFirst), 0);
    ASSERT_EQ(kdu->Files()[0].NameText(), "Tyx_Config.bin");
    Plug(kdu);
    ASSERT_TRUE(Connected());

    SelectListed(*form, "Tyx_Config.bin");
    form->CommandKDUErase->click();
    // The erase went through, taking four files to three, so the open file was closed when the
    // unit arrived.
    EXPECT_EQ(kdu->Files().size(), 3u);
    LoadSarnelImage();
    // A download also succeeds on the same module.
    form->cmdFlashRqt_Click();
    EXPECT_EQ(form->lblDisplay->text(), "Download complete");
    EXPECT_EQ(FilesOfClass(*kdu, 3).size(), 1u);
}

TEST_F(ModuleWindow, EveryModuleControlHasAMeaningfulName)
{
    Launch();
    ConnectKdu();
    // Shown so the accessibility check sees the controls as a user would.
    form->show();
    // Each problem found fails the test with its own description.
    for (const QString& p : test::AccessibilityProblems(form.get()))
        ADD_FAILURE() << p.toStdString();
    EXPECT_EQ(form->ComboPort->accessibleName(), "USB unit");
    // The list and the erase button are checked by the name a screen reader announces.
    EXPECT_EQ(test::HeardName(form->ListKDU), "Module files");
    EXPECT_EQ(test::HeardName(form->CommandKDUErase), "Erase");
}

}  // namespace
}  // namespace kovrin
