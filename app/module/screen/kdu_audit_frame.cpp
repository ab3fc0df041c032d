/*
 * Shows the decoded records of one module audit file in a list and lets the user save that list as
 * text. ShowAuditFile decodes the file into AuditRows, shows any leftover-tail note in a status
 * label that is otherwise hidden, and sizes the frame to the list's columns. The save button
 * exports whatever the list's model holds at the time of the click.
 */
#include "app/module/screen/kdu_audit_frame.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/module/audit_export.h"
#include "app/module/audit_table_model.h"
#include "app/widgets/message_seam.h"
#include "app/widgets/value_label.h"

namespace kovrin {

KduAuditFrame::KduAuditFrame(QWidget* parent, const QLocale& locale) : QGroupBox("Audit Data stored on KDU", parent)
{
    setObjectName("frmKDUAuditData");
    AuditRows = new AuditTableModel(this, locale);

    // Root decoration and expansion are turned off so the tree view behaves as a flat table of
    // records.
    ListViewAudit = new QTreeView(this);
    ListViewAudit->setObjectName("ListViewAudit");
    ListViewAudit->setAccessibleName("Audit records");
    ListViewAudit->setRootIsDecorated(false);
    ListViewAudit->setItemsExpandable(false);
    ListViewAudit->setAllColumnsShowFocus(true);
    // Rows of one height let the view lay out tens of thousands of records at once.
    ListViewAudit->setUniformRowHeights(true);
    // The last column is not stretched, so the header's length stays the sum of the column widths,
    // which FitToColumns depends on.
    ListViewAudit->header()->setStretchLastSection(false);
    ListViewAudit->setModel(AuditRows);

    // The label is hidden until a decoded file leaves tail bytes that need a note.
    lblAuditStatus = new QLabel(this);
    lblAuditStatus->setObjectName("lblAuditStatus");
    MakeValueLabel(lblAuditStatus, "Audit file status");
    lblAuditStatus->setWordWrap(true);
    lblAuditStatus->hide();

    cmdSaveAuditData = new QPushButton("Save Audit Data", this);
    cmdSaveAuditData->setObjectName("cmdSaveAuditData");
    cmdSaveAuditData->setAccessibleName("Save Audit Data");
    connect(cmdSaveAuditData, &QPushButton::clicked, this, &KduAuditFrame::cmdSaveAuditData_Click);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdSaveAuditData);
    auto* all = new QVBoxLayout(this);
    all->addWidget(ListViewAudit, 1);
    all->addWidget(lblAuditStatus);
    all->addLayout(buttons);
}

void KduAuditFrame::ShowAuditFile(std::span<const uint8_t> file, AuditFileKind kind)
{
    AuditFileRecords decoded = DecodeAuditFile(file, kind);
    AuditRows->SetRecords(std::move(decoded.Records));
    // An empty tail text hides the label, so a file that divides into whole records shows no
    // status line.
    const QString tail = AuditTailText(decoded.TailBytes, kind);
    lblAuditStatus->setText(tail);
    lblAuditStatus->setVisible(!tail.isEmpty());
    FitToColumns();
    show();
}

void KduAuditFrame::EmptyAuditList()
{
    // The label is hidden as well, so a stale tail note never sits under an empty list. The frame
    // keeps its width.
    AuditRows->SetRecords({});
    lblAuditStatus->clear();
    lblAuditStatus->hide();
}

void KduAuditFrame::FitToColumns()
{
    // Width is the columns plus both frame edges plus room for a vertical scroll bar. For example,
    // columns of 600, a frame of 1 and a 15-wide scroll bar give 617.
    const int listWidth = ListViewAudit->header()->length() + 2 * ListViewAudit->frameWidth() +
                          ListViewAudit->verticalScrollBar()->sizeHint().width();
    ListViewAudit->setFixedWidth(listWidth);
    // The group box's margins and its layout's margins are added on both sides so the list is not
    // clipped.
    const QMargins margins = contentsMargins() + layout()->contentsMargins();
    resize(listWidth + margins.left() + margins.right(), height());
}

void KduAuditFrame::cmdSaveAuditData_Click()
{
    QString path;
    for (;;) {
        FileDialogRequest request;
        request.kind = FileDialogKind::Save;
        request.title = "Save Tyx Audit";
        request.filter = "TYX Audit Files (*.txt)|*.txt|All Files (*.*)|*.*";
        request.confirmOverwrite = true;
        request.defaultSuffix = "txt";
        // No value means the dialog was cancelled, and the save ends. An empty name asks again.
        const std::optional<QString> chosen = FileDialog(this, request);
        if (!chosen)
            return;
        if (!chosen->isEmpty()) {
            path = *chosen;
            break;
        }
        MsgBox(this, "Please type in the file name.");
    }
    // The text comes from the view's model, which is AuditRows, so it holds the rows now shown.
    if (const QString error = SaveAuditText(path, AuditExportText(*ListViewAudit->model())); !error.isEmpty()) {
        MsgBox(this, error);
        return;
    }
    MsgBox(this, "Audit data saved.", MsgButtons::Ok, MsgIcon::None, "Save complete");
}

}  // namespace kovrin
