#include "TextSearch.h"

namespace zelmor {

namespace {

// Letters are common, blanks and punctuation commoner still; of a needle the anchor is the
// letter least likely in running text by a rough rank (the order of Russian and English letters
// by frequency), so that few false starts need a comparison.
int commonness(char16_t c) {
    static constexpr char16_t russian[] = u"оеаинтсрвлкмдпуяыьгзбчйхжшюцщэфъё";
    static constexpr char16_t english[] = u"etaoinshrdlcumwfgypbvkjxqz";
    for (int i = 0; russian[i]; ++i)
        if (russian[i] == c) return 100 - i;
    for (int i = 0; english[i]; ++i)
        if (english[i] == c) return 100 - i;
    if (c == u' ' || c == u'.' || c == u',') return 200;
    return 0;  // digits, other letters and signs: rare enough
}

}  // namespace

qsizetype findPlain(QStringView text, QStringView needle, qsizetype from) {
    const qsizetype m = needle.size();
    if (from < 0) from = 0;
    if (m == 0) return from <= text.size() ? from : -1;
    qsizetype anchor = 0;
    for (qsizetype i = 1; i < m; ++i)
        if (commonness(needle[i].unicode()) < commonness(needle[anchor].unicode())) anchor = i;
    const QChar wanted = needle[anchor];
    const qsizetype last = text.size() - m;
    for (qsizetype at = from + anchor; from <= last;) {
        at = text.indexOf(wanted, at);
        if (at < 0 || at - anchor > last) return -1;
        const qsizetype start = at - anchor;
        if (text.sliced(start, m) == needle) return start;
        ++at;
        from = start + 1;
    }
    return -1;
}

}  // namespace zelmor
