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

// The first `count` user-perceived characters of a text, and of those no more than fit in
// `units` UTF-16 units (none: no such limit). The cut falls between two characters, never inside
// one, but for a first character longer than `units` alone, which keeps as much of it as fits.
inline QString leadingCharacters(const QString& text, qsizetype count, qsizetype units = -1) {
    if (units < 0 || units > text.size()) units = text.size();
    if (text.size() <= count && units == text.size()) return text;
    // Boundaries up to `units` need the text only one unit past it: the finder reads no further
    // than the character after a boundary, so a long text is never analysed whole.
    const QString head = text.left(units + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    qsizetype end = 0;
    for (qsizetype n = 0; n < count; ++n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0 || next > units) break;
        end = next;
    }
    // A first character longer than the units alone (a letter under a pile of marks) keeps its
    // letter and the marks that fit, never a half of a surrogate pair.
    if (end == 0 && count > 0 && units > 0) end = units - qsizetype(text.at(units - 1).isHighSurrogate());
    return end == text.size() ? text : text.left(end);
}

}  // namespace zelmor
