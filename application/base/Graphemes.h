#pragma once

#include <QString>
#include <QTextBoundaryFinder>

namespace zelmor {

// User-perceived characters: a letter with its combining marks, an emoji with its modifiers, a
// flag, each counts once, as people count the length of a name or a title.
inline qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

}  // namespace zelmor
