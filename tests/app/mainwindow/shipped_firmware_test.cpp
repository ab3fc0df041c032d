// Every firmware file the project ships flashes into the emulated acceptor of its variant and
// verifies: the serial demonstration's update ends in success, not in a checksum error.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>

#include "tests/app/mainwindow/form_main_fixture.h"
#include "tests/support/hex_writer.h"

namespace kovrin {
namespace {

std::vector<std::string> ShippedFirmwareFiles()
{
    std::vector<std::string> files;
    for (const QString& name : QDir(SHIPPED_FIRMWARE_DIR).entryList({"*.hex"}, QDir::Files, QDir::Name))
        files.push_back(name.toStdString());
    return files;
}

TEST(ShippedFirmware, TheProjectShipsFirmwareFiles)
{
    EXPECT_FALSE(ShippedFirmwareFiles().empty()) << "nothing in " SHIPPED_FIRMWARE_DIR;
}

class ShippedFirmwareTest : public FormMainTest, public ::testing::WithParamInterface<std::string> {
protected:
    // Loads `text` as the firmware file at `path`, updates the emulated unit of its variant with it,
    // and expects the update to verify; the unit then holds what the file says and nothing else.
    void FlashToItsVerifiedEnd(const QString& path, const QByteArray& text)
    {
        const HexParseResult parsed = ParseHexText(std::string_view(text.constData(), size_t(text.size())));
        ASSERT_TRUE(parsed.error.empty()) << parsed.error;
        const FirmwareImage image = AnalyzeHexRecords(parsed.records);
        ASSERT_TRUE(image.analysed);

        AcceptorOptions o;
        o.variant = image.ImageVariant;  // the unit the file is for
        Attach(o);
        emu->setPacing(false);
        Launch();
        ASSERT_TRUE(Identified());
        form->State.Settings.FirmwareFilePath = path.toStdString();
        form->LoadHexFile();
        ASSERT_EQ(form->Label7[1]->text(), "SOFTWARE LOADED");
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->cmdFlashRqt->isEnabled(); }, 5000));
        ASSERT_TRUE(WaitUntilIdle());
        messages.clear();
        form->cmdFlashRqt_Click();
        // The display's last word is a result; a failed update would end on its own.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return form->lblDisplay->text() == "Device Programmed Successfully"; }, 60000))
            << form->lblDisplay->text().toStdString();
        EXPECT_TRUE(messages.empty()) << messages[0].text.toStdString();

        const auto flashed = emu->flashMemory();
        size_t sent = 0;
        for (const auto& [at, value] : image.memory) {
            const uint16_t address = uint16_t(at & 0xFFFF);
            if (address < ImageStart || ((at >> 16) == 0 && address >= BankZeroImageEnd))
                continue;  // no block carries these
            const auto it = flashed.find(at);
            if (it == flashed.end()) {
                EXPECT_EQ(value, 0xFF) << std::hex << "address " << at << " left erased";
                continue;  // erased memory already holds it
            }
            ++sent;
            EXPECT_EQ(it->second, value) << std::hex << "address " << at;
        }
        EXPECT_EQ(flashed.size(), sent);
    }

    QString ShippedPath() const { return QString(SHIPPED_FIRMWARE_DIR) + "/" + QString::fromStdString(GetParam()); }
};

TEST_P(ShippedFirmwareTest, UpdatesTheEmulatedAcceptorToItsVerifiedEnd)
{
    QFile file(ShippedPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    FlashToItsVerifiedEnd(ShippedPath(), file.readAll());
}

// Real firmware files often hold records of nothing but 0xFF, which count in the file's checksum but
// are never sent: the unit's memory holds them already once erased.
TEST_P(ShippedFirmwareTest, WithARecordOfErasedBytesItStillVerifies)
{
    QFile file(ShippedPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const HexParseResult parsed = ParseHexText(std::string_view(text.constData(), size_t(text.size())));
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    // The last record that starts inside a page, past the image's description, becomes all 0xFF.
    std::vector<test::HexRecordLine> lines;
    for (const HexRecord& r : parsed.records)
        lines.push_back({r.address, r.type, r.data});
    auto blank = std::find_if(lines.rbegin(), lines.rend(), [](const test::HexRecordLine& l) {
        return l.type == HexData && l.address % FlashPage != 0 && l.address >= ImageStart + FlashPage;
    });
    ASSERT_NE(blank, lines.rend()) << "no record inside a page";
    blank->data.assign(blank->data.size(), 0xFF);

    const QString path = dir + "/with-erased-record.hex";
    QFile copy(path);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(QByteArray::fromStdString(test::HexText(lines)));
    copy.close();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    FlashToItsVerifiedEnd(path, written.readAll());
}

INSTANTIATE_TEST_SUITE_P(EveryFile, ShippedFirmwareTest, ::testing::ValuesIn(ShippedFirmwareFiles()),
                         [](const ::testing::TestParamInfo<std::string>& test) {
                             std::string name;
                             for (const char c : test.param)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace kovrin
