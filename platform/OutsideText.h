#pragma once

#include "Graphemes.h"

#include <QString>

// Text from outside (a calendar, the model, a voice, other programs, what the user types): the
// characters that would hide or turn what is drawn around them go where it enters, and so does
// whatever lies past the bound of its kind, well inside the bounds with which the call files that
// keep it are read back.
namespace zelmor {

namespace bounds {
// In user-perceived characters; at most unitsPerCharacter UTF-16 units each, so that a text of
// one letter under a pile of combining marks is bounded as well.
inline constexpr qsizetype unitsPerCharacter = 4;
// A call's title, a calendar's name: past the longest meeting subjects mail programs allow (255
// bytes), short of one no row can show.
inline constexpr qsizetype title = 200;
// A person's name or address, a speaker's label, an application's name: past any real one (an
// address is at most 254 bytes, real ones far less).
inline constexpr qsizetype name = 100;
// A few words: a word of a verdict.
inline constexpr qsizetype words = 100;
// One sentence: the summary's line and points, a task, its deadline as said, a quote.
inline constexpr qsizetype sentence = 500;
// A few sentences: an answer about a call, as long as the question may be.
inline constexpr qsizetype answer = 2000;
// The people of one meeting: past the guest lists of the calendar services.
inline constexpr qsizetype attendees = 250;
// One phrase of a transcript: what the helper hears in one window of 30 s, some 500 characters
// at the fastest speech.
inline constexpr qsizetype phrase = 2000;
}  // namespace bounds

// One-line texts (a title, a name, a point of a list) or texts that may hold several lines.
enum class Lines { one, many };

// Direction controls and characters drawn as nothing, which a text from outside could use to
// reverse what follows it or to hide what it holds: the marks and embeddings, overrides and
// isolates of direction, the invisible separators, joiners and operators (not the joiners that
// emoji and scripts need), the byte order mark, the tag characters and the annotation controls.
// Hebrew and Arabic keep their own direction without them.
inline bool hiddenCharacter(char32_t c) {
    return c == 0x061C || c == 0x180E || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

// Control characters other than line breaks and tabs, of C0 and C1.
inline bool controlCharacter(char32_t c) {
    return (c < 0x20 && c != u'\n' && c != u'\r' && c != u'\t') || (c >= 0x7F && c <= 0x9F);
}

// The text without control and hidden characters; in a one-line text the line and paragraph
// separators become spaces. A text without any comes back as it was (shared, not copied).
inline QString cleanText(const QString& text, Lines lines = Lines::many) {
    const auto at = [&](qsizetype i, qsizetype& width) -> char32_t {
        const QChar c = text.at(i);
        width = 1;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            width = 2;
            return QChar::surrogateToUcs4(c, text.at(i + 1));
        }
        return c.unicode();
    };
    const auto separator = [&](char32_t c) { return lines == Lines::one && (c == 0x2028 || c == 0x2029); };
    qsizetype i = 0, width = 1;
    for (; i < text.size(); i += width) {
        const char32_t c = at(i, width);
        if (controlCharacter(c) || hiddenCharacter(c) || separator(c)) break;
    }
    if (i == text.size()) return text;
    QString out = text.left(i);
    out.reserve(text.size());
    for (; i < text.size(); i += width) {
        const char32_t c = at(i, width);
        if (separator(c)) out.append(QLatin1Char(' '));
        else if (!controlCharacter(c) && !hiddenCharacter(c)) out.append(QStringView(text).mid(i, width));
    }
    return out;
}

// A name as the user typed or pasted it, on one line: every line break (CR LF as one), tab and
// other control character becomes a space, hidden characters go, and so do the blanks at its ends.
inline QString typedName(const QString& text) {
    QString spaced = text;
    for (qsizetype i = 0; i < spaced.size(); ++i) {
        const char16_t c = spaced.at(i).unicode();
        if (c == u'\r' && i + 1 < spaced.size() && spaced.at(i + 1) == u'\n') spaced.remove(i + 1, 1);
        if (controlCharacter(c) || c == u'\n' || c == u'\r' || c == u'\t' || c == 0x2028 || c == 0x2029)
            spaced[i] = QLatin1Char(' ');
    }
    return cleanText(spaced, Lines::one).trimmed();
}

// Whether a text the user typed is within the bound of its kind.
inline bool withinBound(const QString& text, qsizetype characters) {
    return text.size() <= characters * bounds::unitsPerCharacter && graphemeCount(text) <= characters;
}

// The text cut, between two characters, to the bound of its kind.
inline QString boundedText(const QString& text, qsizetype characters) {
    return leadingCharacters(text, characters, characters * bounds::unitsPerCharacter);
}

// A text from outside as it may enter: cleaned, then bounded.
inline QString outsideText(const QString& text, qsizetype characters, Lines lines = Lines::one) {
    return boundedText(cleanText(text, lines), characters);
}

}  // namespace zelmor
