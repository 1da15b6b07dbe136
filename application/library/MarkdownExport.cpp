// The Markdown form of an export. It is read as plain text at least as often as it is rendered,
// so a text of the call is written as it is, and a mark gets a backslash only where a reader of
// Markdown in use (CommonMark, pandoc's own) would act on it in its place.

#include "CallRecord.h"
#include "ExportFormat.h"

#include "TextHelpers.h"

#include <QSet>
#include <QStringList>
#include <vector>

namespace zelmor {

namespace {

// Where a text stands: the title's heading, a speaker's name inside the bold opening of a turn,
// or a turn's text after it.
enum class Place { heading, name, text };

bool blank(QChar c) { return c.isNull() || c.isSpace(); }
bool asciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool asciiLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
bool hexDigit(QChar c) {
    return asciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// An entity or a character reference at the start of `s`, which starts with "&": a name of up to
// 32 letters and digits, "#" and up to 7 digits, or "#x" and up to 6 hexadecimal digits, then ";".
bool entityAt(QStringView s) {
    qsizetype k = 1;
    const auto run = [&](auto accepts, qsizetype most) {
        const qsizetype from = k;
        while (k < s.size() && k - from < most && accepts(s.at(k))) ++k;
        return k > from;
    };
    bool body = false;
    if (k < s.size() && s.at(k) == QLatin1Char('#')) {
        ++k;
        const bool hex = k < s.size() && (s.at(k) == QLatin1Char('x') || s.at(k) == QLatin1Char('X'));
        if (hex) ++k;
        body = hex ? run(hexDigit, 6) : run(asciiDigit, 7);
    } else if (k < s.size() && asciiLetter(s.at(k))) {
        body = run([](QChar c) { return asciiLetter(c) || asciiDigit(c); }, 32);
    }
    return body && k < s.size() && s.at(k) == QLatin1Char(';');
}

// How pandoc matches the words in brackets with a heading it links them to.
QString headingKey(const QString& text) { return text.simplified().toLower(); }

// Decides, mark by mark, what would act:
// - a block mark at the start of a line (lists, quotes, headings, rules, tables, fences,
//   definitions, HTML blocks);
// - an emphasis, strike, script or math mark when the text holds a pair of them that could open
//   and close, taken as loosely as any of the readers takes them;
// - a backtick when another run of its length would close a code span;
// - "[" that would make a link, an image, a note or a span: a later "]" followed by "(", "[" or
//   "{", "^" or "!" before it, or the heading's words inside, which pandoc links to the heading;
// - "<" that may open a tag, a comment or an autolink, with a ">" after it;
// - "&" that makes an entity, "@" that makes a citation, and every backslash;
// - in the heading, the "#" run that would close it and "{" that would give it attributes.
// A name shares its paragraph with the bold around it and with its turn's text, which may close
// what it opens: there every mark that could open or close is escaped.
class Escaper {
public:
    Escaper(QString text, Place place, const QString& heading) : text_(std::move(text)), place_(place) {
        text_.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (place_ != Place::text) text_.replace(QLatin1Char('\n'), QLatin1Char(' '));
        escaped_.assign(size_t(text_.size()), false);
        lineStarts();
        for (const char mark : {'*', '_', '~', '^', '$'}) delimiters(QLatin1Char(mark));
        codeSpans();
        singles(headingKey(heading));
    }

    // A line break inside a text stays a break of its paragraph.
    QString written() const {
        QString out;
        out.reserve(text_.size() + text_.size() / 16);
        for (qsizetype i = 0; i < text_.size(); ++i) {
            if (text_.at(i) == QLatin1Char('\n')) {
                out += QStringLiteral("\\\n");
                continue;
            }
            if (escaped_[size_t(i)]) out += QLatin1Char('\\');
            out += text_.at(i);
        }
        return out;
    }

private:
    struct Run {
        qsizetype from, to;
    };

    qsizetype size() const { return text_.size(); }
    bool name() const { return place_ == Place::name; }
    void mark(qsizetype i) { escaped_[size_t(i)] = true; }
    void mark(const Run& r) {
        for (qsizetype i = r.from; i < r.to; ++i) mark(i);
    }
    // What stands around the text on its line: a space before it, and after a name its ":".
    QChar at(qsizetype i) const {
        if (i < 0) return QLatin1Char(' ');
        if (i >= size()) return name() ? QLatin1Char(':') : QChar();
        return text_.at(i);
    }

    void lineStarts() {
        static const QString blockMarks = QStringLiteral("#>-+*=_:~|`<[");
        for (qsizetype i = 0; i < size(); ++i) {
            if (text_.at(i) != QLatin1Char('\n')) continue;
            qsizetype k = i + 1;
            while (k < size() && (text_.at(k) == QLatin1Char(' ') || text_.at(k) == QLatin1Char('\t'))) ++k;
            if (k >= size()) break;
            if (blockMarks.contains(text_.at(k))) {
                mark(k);
            } else if (asciiDigit(text_.at(k))) {
                while (k < size() && asciiDigit(text_.at(k))) ++k;
                if (k < size() && (text_.at(k) == QLatin1Char('.') || text_.at(k) == QLatin1Char(')'))) mark(k);
            }
        }
    }

    // Runs of the mark that no backslash breaks.
    std::vector<Run> runsOf(QChar c) const {
        std::vector<Run> runs;
        for (qsizetype i = 0; i < size(); ++i) {
            if (text_.at(i) != c || escaped_[size_t(i)]) continue;
            qsizetype j = i;
            while (j < size() && text_.at(j) == c && !escaped_[size_t(j)]) ++j;
            runs.push_back({i, j});
            i = j - 1;
        }
        return runs;
    }

    void delimiters(QChar c) {
        const bool underscore = c == QLatin1Char('_');
        // "_" acts only at the edge of a word, and "$" does not close before a digit.
        const auto opens = [&](const Run& r) {
            return !blank(at(r.to)) && !(underscore && at(r.from - 1).isLetterOrNumber());
        };
        const auto closes = [&](const Run& r) {
            return !blank(at(r.from - 1)) && !(underscore && at(r.to).isLetterOrNumber()) &&
                   !(c == QLatin1Char('$') && at(r.to).isDigit());
        };
        const std::vector<Run> runs = runsOf(c);
        bool pair = name(), opener = false;
        for (const Run& r : runs) {
            pair = pair || (opener && closes(r));
            opener = opener || opens(r);
        }
        if (!pair) return;
        for (const Run& r : runs)
            if (opens(r) || closes(r)) mark(r);
    }

    void codeSpans() {
        const std::vector<Run> ticks = runsOf(QLatin1Char('`'));
        bool pair = name() && !ticks.empty();
        QSet<qsizetype> lengths;
        for (const Run& r : ticks) {
            pair = pair || lengths.contains(r.to - r.from);
            lengths.insert(r.to - r.from);
        }
        if (pair)
            for (const Run& r : ticks) mark(r);
    }

    void singles(const QString& heading) {
        const qsizetype lastTagEnd = text_.lastIndexOf(QLatin1Char('>'));
        const qsizetype lastBrace = text_.lastIndexOf(QLatin1Char('}'));
        // Where the next "[" and "]" stand, and the last "]" that a link's target follows.
        std::vector<qsizetype> nextOpen(size_t(size()) + 1, -1), nextClose(size_t(size()) + 1, -1);
        qsizetype lastLinkClose = -1;
        for (qsizetype i = size() - 1; i >= 0; --i) {
            nextOpen[size_t(i)] = text_.at(i) == QLatin1Char('[') ? i : nextOpen[size_t(i) + 1];
            nextClose[size_t(i)] = text_.at(i) == QLatin1Char(']') ? i : nextClose[size_t(i) + 1];
            const QChar after = at(i + 1);
            if (lastLinkClose < 0 && text_.at(i) == QLatin1Char(']') &&
                (after == QLatin1Char('(') || after == QLatin1Char('[') || after == QLatin1Char('{')))
                lastLinkClose = i;
        }
        // The heading's closing run of "#".
        qsizetype closing = size();
        if (place_ == Place::heading) {
            while (closing > 0 && blank(text_.at(closing - 1))) --closing;
            while (closing > 0 && text_.at(closing - 1) == QLatin1Char('#')) --closing;
        }
        const bool bracketedHeading = heading.contains(QLatin1Char('['));

        for (qsizetype i = 0; i < size(); ++i) {
            const QChar c = text_.at(i);
            bool acts = false;
            if (c == QLatin1Char('\\')) {
                acts = true;
            } else if (c == QLatin1Char('[')) {
                const qsizetype close = nextClose[size_t(i) + 1];
                const QChar before = at(i - 1);
                // Only the innermost "[" can hold the heading's words, unless they hold a "[" too;
                // then every bracket counts as holding them, rather than each being compared.
                const auto named = [&] {
                    const bool inner = nextOpen[size_t(i) + 1] < 0 || nextOpen[size_t(i) + 1] > close;
                    return inner ? headingKey(text_.mid(i + 1, close - i - 1)) == heading : bracketedHeading;
                };
                acts = name() || (close >= 0 && (lastLinkClose > i || before == QLatin1Char('^') ||
                                                 before == QLatin1Char('!') || named()));
            } else if (c == QLatin1Char('<')) {
                // Pandoc takes a tag's name in any letters.
                const QChar next = at(i + 1);
                acts = (next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!') ||
                        next == QLatin1Char('?')) &&
                       (name() || lastTagEnd > i);
            } else if (c == QLatin1Char('&')) {
                acts = entityAt(QStringView(text_).mid(i));
            } else if (c == QLatin1Char('@')) {
                const QChar next = at(i + 1);
                acts = !at(i - 1).isLetterOrNumber() &&
                       (next.isLetterOrNumber() || next == QLatin1Char('_') || next == QLatin1Char('{'));
            } else if (place_ == Place::heading) {
                acts = (c == QLatin1Char('#') && i >= closing) || (c == QLatin1Char('{') && lastBrace > i);
            }
            if (acts) mark(i);
        }
    }

    QString text_;
    Place place_;
    std::vector<bool> escaped_;
};

QString markdownText(const QString& text, Place place, const QString& heading) {
    return Escaper(text, place, heading).written();
}

}  // namespace

QString ExportFormat::markdown(const CallRecord& call, const std::vector<Turn>& turns) {
    QStringList blocks;
    for (const Turn& t : turns)
        blocks.append(QStringLiteral("**[") + clockText(t.start) + QStringLiteral("] ") +
                      markdownText(speakerDisplayName(t.speaker), Place::name, call.title) + QStringLiteral(":** ") +
                      markdownText(t.text, Place::text, call.title));
    return QStringLiteral("# ") + markdownText(call.title, Place::heading, call.title) + QStringLiteral("\n\n") +
           blocks.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
}

}  // namespace zelmor
