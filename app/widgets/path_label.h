#pragma once
// A label that shows a file's path in a room too narrow for it: it leaves out
// the middle, so the file name stays in view, and gives the whole path as its
// tool tip. Its text (and what a screen reader hears) stays the whole path.

#include <QLabel>

namespace kovrin {

class PathLabel : public QLabel {
public:
    using QLabel::QLabel;

    void SetPath(const QString& path);
    // What the label paints in its room now.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kovrin
