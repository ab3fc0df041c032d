/*
 * Tests how the audit frame shows an audit file's records, reports a short tail, and saves the
 * list as text. Each test starts from a hidden frame inside a plain window. The message and
 * file-dialog seams are swapped for handlers that record every request. The file dialog answers
 * from a queue the test fills first, so a save runs without a real dialog. Saved files go to a
 * temporary directory, and each test compares them with AuditExportText of the list's own model.
 */
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <deque>
#include <gtest/gtest.h>

#include "app/module/audit_export.h"
#include "app/module/audit_table_model.h"
#include "app/module/screen/kdu_audit_frame.h"
#include "app/widgets/message_seam.h"
#include "tests/support/accessibility_check.h"
#include "tests/support/module_audit_records.h"

namespace kovrin {
namespace {

using namespace test;

// Two whole records whose second serial, TS500012346, is what the tests look for in row 1; the cut
// and padded copies below start from these bytes.
const Bytes TwoRecords = AuditFileBytes({
    AuditRecordBytes(43, "TS500012345", "TYX-5-100", 0x00, 0x42, {{25, 4}}),
    AuditRecordBytes(43, "TS500012346", "TYX-5-100", 0x00, 0x43, {{23, 9}, {42, 1}}),
});

class KduAuditFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every message is kept for inspection and answered Ok, so no message box ever waits for a
        // user.
        SetMessageHandler([this](const MessageRequest& m) {
            messages.push_back(m);
            return MsgResult::Ok;
        });
        // Answers are consumed front to back, one per dialog shown; once the queue is empty the
        // dialog returns nullopt, which the frame takes as a cancel.
        SetFileDialogHandler([this](const FileDialogRequest& r) -> std::optional<QString> {
            dialogs.push_back(r);
            if (answers.empty())
                return std::nullopt;
            std::optional<QString> a = answers.front();
            answers.pop_front();
            return a;
        });
        window.setWindowTitle("Kovrin");
        window.resize(1700, 400);
        // The frame starts hidden; the first test checks that ShowAuditFile is what makes it
        // visible.
        frame = new KduAuditFrame(&window, UsLocale);
        frame->setGeometry(8, 8, 1600, 380);
        frame->hide();
    }
    void TearDown() override
    {
        SetMessageHandler(nullptr);
        SetFileDialogHandler(nullptr);
    }

    QString Path(const char* name) const { return dir.filePath(name); }
    QByteArray Read(const QString& path) const
    {
        QFile f(path);
        // A file that cannot be opened reads as "<missing>", so comparing it with an export fails
        // instead of matching empty text.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QWidget window;
    KduAuditFrame* frame = nullptr;
    QTemporaryDir dir;
    std::vector<MessageRequest> messages;
    std::vector<FileDialogRequest> dialogs;
    std::deque<std::optional<QString>> answers;
};

TEST_F(KduAuditFrameTest, ShowsTheRecordsAndFitsTheFrameToTheColumns)
{
    EXPECT_EQ(frame->title(), "Audit Data stored on KDU");
    EXPECT_EQ(frame->cmdSaveAuditData->text(), "Save Audit Data");
    frame->ShowAuditFile(TwoRecords, AuditFileKind::Sarnel);
    EXPECT_FALSE(frame->isHidden());
    QAbstractItemModel* list = frame->ListViewAudit->model();
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->columnCount(), 12);
    EXPECT_EQ(list->data(list->index(1, ColumnSerial)).toString(), "TS500012346");
    EXPECT_EQ(list->data(list->index(1, ColumnTimestamp)).toString(), "1/17/10");
    EXPECT_TRUE(frame->lblAuditStatus->isHidden());

    // The list is as wide as its columns, and the frame as the list.
    EXPECT_GE(frame->ListViewAudit->width(), frame->ListViewAudit->header()->length());
    // The 60-pixel margin leaves room for the frame, the border and a scroll bar while still
    // proving that the width follows the columns.
    EXPECT_LT(frame->ListViewAudit->width(), frame->ListViewAudit->header()->length() + 60);
    EXPECT_GE(frame->width(), frame->ListViewAudit->width());
    EXPECT_LT(frame->width(), frame->ListViewAudit->width() + 60);
}

TEST_F(KduAuditFrameTest, AFileOfTheLeadingByteAloneShowsTheColumnsAndNoRow)
{
    frame->ShowAuditFile(Bytes{0x00}, AuditFileKind::Tekra);
    EXPECT_FALSE(frame->isHidden());
    EXPECT_EQ(frame->ListViewAudit->model()->rowCount(), 0);
    EXPECT_EQ(frame->ListViewAudit->model()->columnCount(), 12);
}

TEST_F(KduAuditFrameTest, ATruncatedTailIsToldInTheStatusLineAndANewFileClearsIt)
{
    Bytes truncated = TwoRecords;
    // Cutting 10 bytes from the end leaves 33 of the second record's 43, which is the count the
    // status line must report; only the first record stays listed.
    truncated.resize(truncated.size() - 10);
    frame->ShowAuditFile(truncated, AuditFileKind::Sarnel);
    EXPECT_EQ(frame->ListViewAudit->model()->rowCount(), 1);
    EXPECT_FALSE(frame->lblAuditStatus->isHidden());
    EXPECT_EQ(frame->lblAuditStatus->text(),
              "Not shown: the last 33 bytes of the file, fewer than a whole record of 43 bytes.");

    // Loading a whole file must hide the status line again, so a stale warning never outlives its
    // file.
    frame->ShowAuditFile(TwoRecords, AuditFileKind::Sarnel);
    EXPECT_EQ(frame->ListViewAudit->model()->rowCount(), 2);
    EXPECT_TRUE(frame->lblAuditStatus->isHidden());
}

TEST_F(KduAuditFrameTest, SaveWritesWhatTheListShows)
{
    frame->ShowAuditFile(TwoRecords, AuditFileKind::Sarnel);
    answers = {Path("audit.txt")};
    frame->cmdSaveAuditData->click();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, FileDialogKind::Save);
    EXPECT_EQ(dialogs[0].title, "Save Tyx Audit");
    EXPECT_EQ(dialogs[0].filter, "TYX Audit Files (*.txt)|*.txt|All Files (*.*)|*.*");
    EXPECT_TRUE(dialogs[0].confirmOverwrite);
    EXPECT_EQ(dialogs[0].fileName, "");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Audit data saved.");
    EXPECT_EQ(messages[0].title, "Save complete");
    EXPECT_EQ(messages[0].buttons, MsgButtons::Ok);
    const QByteArray text = Read(Path("audit.txt"));
    EXPECT_EQ(text, AuditExportText(*frame->ListViewAudit->model()));
    // Pins the exported column layout for the second record, beyond matching the model's own
    // export.
    EXPECT_TRUE(text.contains("TS500012346,  TYX-5-100,     043,           9,"));
}

TEST_F(KduAuditFrameTest, ANameTypedWithoutAnExtensionGetsTheFiltersOne)
{
    frame->ShowAuditFile(TwoRecords, AuditFileKind::Sarnel);
    // An extension is added only when the typed name has none; a name that already has one, even
    // ".csv", is kept as typed. A name in a subfolder gets ".txt" on its last part.
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {{"audit", "audit.txt"}, {"audit.txt", "audit.txt"}, {"audit.csv", "audit.csv"},
                 {"audits 2024/march", "audits 2024/march.txt"}};
    // The subfolder must exist, since the frame only writes the file and does not create folders.
    ASSERT_TRUE(QDir(dir.path()).mkpath("audits 2024"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QFile::remove(Path(c.written));
        messages.clear();
        answers = {Path(c.typed)};
        frame->cmdSaveAuditData->click();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Audit data saved.");
        EXPECT_EQ(Read(Path(c.written)), AuditExportText(*frame->ListViewAudit->model()));
        // When an extension was added, the name exactly as typed must not also have been written.
        if (QString(c.typed) != c.written) {
            EXPECT_FALSE(QFile::exists(Path(c.typed)));
        }
    }
}

TEST_F(KduAuditFrameTest, AnEmptyNameAsksAgainAndCancelWritesNothing)
{
    frame->ShowAuditFile(TwoRecords, AuditFileKind::Sarnel);
    // Each empty name brings a prompt and a new dialog; the third answer cancels. That makes 3
    // dialogs, 2 prompts and no file.
    answers = {QString(), QString(), std::nullopt};
    frame->cmdSaveAuditData->click();
    EXPECT_EQ(dialogs.size(), 3u);
    ASSERT_EQ(messages.size(), 2u);
    for (const MessageRequest& m : messages) {
        EXPECT_EQ(m.text, "Please type in the file name.");
        EXPECT_EQ(m.title, ProgramTitle);
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(KduAuditFrameTest, AFailedSaveIsShownAndLeavesNoFile)
{
    frame->ShowAuditFile(TwoRecords, AuditFileKind::Sarnel);
    // The folder "gone" is never created inside the temporary directory, so opening the file for
    // writing fails.
    const QString path = Path("gone/audit.txt");
    answers = {path};
    frame->cmdSaveAuditData->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith("The audit data could not be saved to \"" + path + "\""))
        << messages[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(KduAuditFrameTest, EveryControlIsNamedForAScreenReader)
{
    Bytes truncated = TwoRecords;
    // One byte past the last whole record makes the status line visible, so it too must carry a
    // name that a screen reader can speak.
    truncated.push_back(0x54);
    frame->ShowAuditFile(truncated, AuditFileKind::Sarnel);
    EXPECT_EQ(test::AccessibilityProblems(&window), QStringList());
    EXPECT_EQ(test::HeardName(frame->ListViewAudit), "Audit records");
    EXPECT_EQ(test::HeardName(frame->lblAuditStatus), frame->lblAuditStatus->text());
}

}  // namespace
}  // namespace kovrin
