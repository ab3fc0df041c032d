/*
 * Builds the audit window and keeps its nine read-only counter boxes and its note in step with the
 * program's state. The constructor lays out the boxes from one table. On first use, ShowAudit and
 * FillFromReply both load the window through Form_Load, which takes its texts from
 * AuditTextsOnLoad; later calls take only counters that were read. Unload empties the boxes and
 * clears loaded_, so the next use loads again, while losing focus to another window of the program
 * only hides it.
 */
#include "app/mainwindow/form_audit.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/config/eeprom_record.h"
#include "app/widgets/value_label.h"

namespace kovrin {

namespace {

// Box member, its object name and its label's caption, in display order.
struct AuditBoxRow {
    // The FormAudit member that receives the created box, assigned through this->* in the
    // constructor.
    QLineEdit* FormAudit::*box;
    const char* name;
    const char* caption;
};

// The first four rows form the left column and the rest form the right one. Each name must begin
// with three letters that the label's name replaces.
const AuditBoxRow AuditBoxRows[] = {
    {&FormAudit::txtPreEscrows, "txtPreEscrows", "PRE-ESCROWS"},
    {&FormAudit::txtJams, "txtJams", "JAMS"},
    {&FormAudit::txtReturns, "txtReturns", "RETURNED"},
    {&FormAudit::txtTimestamp, "txtTimestamp", "TIMESTAMP"},
    {&FormAudit::txtPowerUp, "txtPowerUp", "POWER UP"},
    {&FormAudit::txtCheats, "txtCheats", "CHEATS"},
    {&FormAudit::txtRejects, "txtRejects", "REJECTED"},
    {&FormAudit::txtStacked, "txtStacked", "STACKED"},
    {&FormAudit::txtMotStarts, "txtMotStarts", "MOTOR STARTS"},
};
constexpr int RowsInFirstColumn = 4;

}  // namespace

FormAudit::FormAudit(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("FormAudit");
    setWindowTitle("Audit Data");
    setAccessibleName("Audit Data");
    setFont(QFont("Tahoma"));
    // The main window's closing ends the program even while this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    lblAuditNote = new QLabel(this);
    lblAuditNote->setObjectName("lblAuditNote");
    MakeValueLabel(lblAuditNote, "Audit note");
    lblAuditNote->setWordWrap(true);
    lblAuditNote->hide();

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    int index = 0;
    for (const AuditBoxRow& row : AuditBoxRows) {
        auto* box = new QLineEdit(this);
        box->setObjectName(row.name);
        box->setAccessibleName(row.caption);
        box->setReadOnly(true);
        box->setMinimumWidth(140);
        auto* label = new QLabel(row.caption, this);
        // Skips the "txt" prefix, so "txtJams" gives "lblJams".
        label->setObjectName(QString("lbl") + (row.name + 3));
        label->setAccessibleName(row.caption);
        label->setBuddy(box);
        this->*row.box = box;
        const int column = index < RowsInFirstColumn ? 0 : 2;
        const int line = index < RowsInFirstColumn ? index : index - RowsInFirstColumn;
        grid->addWidget(label, line, column);
        grid->addWidget(box, line, column + 1);
        ++index;
    }

    OKButton = new QPushButton("Change", this);
    OKButton->setObjectName("OKButton");
    OKButton->setAccessibleName("Change");
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setAccessibleName("Cancel");
    connect(CancelButton, &QPushButton::clicked, this, &FormAudit::CancelButton_Click);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    auto* all = new QVBoxLayout(this);
    all->addWidget(lblAuditNote);
    all->addLayout(grid);
    all->addLayout(buttons);
}

FormAudit& FormAudit::Default()
{
    // QPointer becomes null when the window is deleted, so a later call builds a new window
    // instead of returning a dangling reference.
    static QPointer<FormAudit> instance;
    if (!instance) {
        instance = new FormAudit;
        // The window has no parent, so it is deleted through the event loop when the application
        // is about to quit.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, instance.data(), &QObject::deleteLater);
    }
    return *instance;
}

void FormAudit::ShowAudit(const ProgramState& state, const std::string& FirmwareVersionText)
{
    if (!loaded_) {
        Form_Load(state, FirmwareVersionText);
    } else {
        // Loaded before the configuration was read, the window would still say that nothing was;
        // counters read since replace what it shows, and the last ones read stay otherwise.
        const AuditLoadTexts load = AuditTextsOnLoad(state.AcceptorVariant, state.ConfigSource,
                                                     state.CurrentRecord, FirmwareVersionText, locale());
        // A set of all-empty box texts means nothing has been read yet, and the boxes keep what
        // they show.
        if (load.boxes != AuditBoxTexts{}) {
            SetBoxTexts(load.boxes);
            SetNote({});
        } else if (load.note.isEmpty()) {
            SetNote({});
        }
    }
    // The move below sets WA_Moved, so centring on the primary screen's free area happens only
    // while the window has no position yet. For example, a 400 x 300 window on a free area of 1920
    // x 1040 at (0, 40) goes to (760, 410).
    if (!testAttribute(Qt::WA_Moved)) {
        // Left to the platform, the first showing may land on the main window's menu bar.
        adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect free = screen->availableGeometry();
            move(free.x() + (free.width() - width()) / 2, free.y() + (free.height() - height()) / 2);
        }
    }
    show();
    raise();
    activateWindow();
}

void FormAudit::FillFromReply(const Bytes& frame, const ProgramState& state, const std::string& FirmwareVersionText)
{
    if (!loaded_)
        Form_Load(state, FirmwareVersionText);
    // AuditTextsFromReply yields nothing for a frame too short for its layout, and the boxes and
    // note then stay unchanged.
    if (const auto texts = AuditTextsFromReply(frame, FirmwareVersionText, locale())) {
        SetBoxTexts(*texts);
        SetNote({});
    }
}

void FormAudit::Form_Load(const ProgramState& state, const std::string& FirmwareVersionText)
{
    const AuditLoadTexts load = AuditTextsOnLoad(state.AcceptorVariant, state.ConfigSource, state.CurrentRecord,
                                                 FirmwareVersionText, locale());
    SetBoxTexts(load.boxes);
    SetNote(load.note);
    // loaded_ is set last, so ShowAudit and FillFromReply skip the load step on their next call.
    loaded_ = true;
}

void FormAudit::Unload()
{
    hide();
    // The window is only emptied, not deleted: the same instance comes back through Default().
    SetBoxTexts({});
    SetNote({});
    loaded_ = false;
}

AuditBoxTexts FormAudit::BoxTexts() const
{
    AuditBoxTexts t;
    t.txtPreEscrows = txtPreEscrows->text();
    t.txtJams = txtJams->text();
    t.txtReturns = txtReturns->text();
    t.txtTimestamp = txtTimestamp->text();
    t.txtPowerUp = txtPowerUp->text();
    t.txtCheats = txtCheats->text();
    t.txtRejects = txtRejects->text();
    t.txtStacked = txtStacked->text();
    t.txtMotStarts = txtMotStarts->text();
    return t;
}

void FormAudit::SetBoxTexts(const AuditBoxTexts& t)
{
    txtPreEscrows->setText(t.txtPreEscrows);
    txtJams->setText(t.txtJams);
    txtReturns->setText(t.txtReturns);
    txtTimestamp->setText(t.txtTimestamp);
    txtPowerUp->setText(t.txtPowerUp);
    txtCheats->setText(t.txtCheats);
    txtRejects->setText(t.txtRejects);
    txtStacked->setText(t.txtStacked);
    txtMotStarts->setText(t.txtMotStarts);
}

void FormAudit::SetNote(const QString& note)
{
    lblAuditNote->setText(note);
    // An empty note also hides the label, so no blank line takes space above the grid.
    lblAuditNote->setVisible(!note.isEmpty());
}

void FormAudit::CancelButton_Click()
{
    Unload();
}

void FormAudit::Form_Deactivate()
{
    // The window is only hidden: the boxes and loaded_ stay, so the next ShowAudit shows the same
    // counters unless newer ones were read.
    hide();
}

void FormAudit::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Hidden when another window of the program takes over, not when the user
    // switches to another program.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        QWidget* now = QApplication::activeWindow();
        // A null active window means the user went to another program, and the window stays shown.
        if (now && now != this)
            Form_Deactivate();
    }
}

}  // namespace kovrin
