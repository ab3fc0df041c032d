/*
 * Shows a vector of directory rows as a four-column Qt table. SetRows and Clear swap the whole
 * vector inside a model reset. Every cell is drawn from the row's stored fields rather than from
 * its full line, except for the "No Files found" placeholder.
 */
#include "app/module/kdu_file_list_model.h"

namespace kovrin {

void KduFileListModel::SetRows(std::vector<KduFileRow> rows, bool wholeDirectory)
{
    beginResetModel();
    rows_ = std::move(rows);
    // An empty listing gets the placeholder only when it covered the whole directory; a broken-off
    // empty listing shows no rows.
    if (rows_.empty() && wholeDirectory)
        rows_.push_back({std::nullopt, "No Files found", "", 0, "No Files found"});
    endResetModel();
}

void KduFileListModel::Clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

const KduFileRow* KduFileListModel::Row(int row) const
{
    return row >= 0 && row < int(rows_.size()) ? &rows_[size_t(row)] : nullptr;
}

int KduFileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int KduFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant KduFileListModel::data(const QModelIndex& index, int role) const
{
    const KduFileRow* row = Row(index.row());
    // Roles other than display, accessible text and alignment, and rows out of range, give an
    // empty value.
    if (!row || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::TextAlignmentRole))
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == SizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    if (!row->Number)  // the "No Files found" line
        return index.column() == NumberColumn ? QString::fromStdString(row->Line) : QString();
    switch (index.column()) {
    case NumberColumn: return QString::number(*row->Number);
    case NameColumn: {
        // The name bytes are decoded as Latin-1 and their trailing blanks dropped, so the padding
        // from the fixed 29-character field does not show.
        QString name = QString::fromLatin1(row->Name.data(), qsizetype(row->Name.size()));
        while (name.endsWith(' '))
            name.chop(1);
        return name;
    }
    case TypeColumn: return QString::fromStdString(row->Type);
    // The size text is rebuilt from the stored byte count, so "1 byte" stays singular.
    case SizeColumn: return QString::fromStdString(KduFileSizeText(row->Size));
    default: return {};
    }
}

QVariant KduFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[ColumnCount] = {"No.", "Name", "Type", "Size"};
    return section >= 0 && section < ColumnCount ? QString(titles[section]) : QVariant();
}

}  // namespace kovrin
