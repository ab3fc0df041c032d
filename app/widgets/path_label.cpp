/*
 * Keeps the whole path as the label's text and tool tip, and paints only a middle-elided form that
 * fits the contents width.
 */
#include "app/widgets/path_label.h"

#include <QPainter>
#include <QStyle>

namespace kovrin {

void PathLabel::SetPath(const QString& path)
{
    setText(path);
    setToolTip(path);
}

QString PathLabel::ShownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void PathLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), ShownText(),
                          foregroundRole());
}

}  // namespace kovrin
