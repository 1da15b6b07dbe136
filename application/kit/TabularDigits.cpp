/*
 * Picks a font family whose digits share one width by measuring them. tabularDigitsFamily tries
 * the base font's own family first, then a fixed list in order, testing each at two weights
 * through hasTabularDigits, and remembers the answer for later calls.
 */
#include "TabularDigits.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>

namespace zelmor {

bool hasTabularDigits(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char c = '1'; c <= '9'; ++c)
        if (metrics.horizontalAdvance(QLatin1Char(c)) != zero) return false;
    return true;
}

namespace {

// Regular and semibold: the weights of the clocks and counters.
bool tabularAtViewWeights(const QFont& base, const QString& family) {
    for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold}) {
        QFont f = base;
        f.setFamily(family);
        f.setWeight(weight);
        if (!hasTabularDigits(f)) return false;
    }
    return true;
}

}  // namespace

QString tabularDigitsFamily(const QFont& base) {
    // Asked by every view that shows a number: worked out once per face.
    static QHash<QString, QString> known;
    // The family actually in use, which can differ from the one the font requests.
    const QString own = QFontInfo(base).family();
    if (const auto it = known.constFind(own); it != known.cend()) return *it;
    QString chosen = own;
    if (!tabularAtViewWeights(base, own)) {
        // Stands unless a face in the loop below passes.
        chosen = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        const QStringList installed = QFontDatabase::families();
        for (const char* family : {"Noto Sans", "DejaVu Sans", "Liberation Sans", "Nimbus Sans", "FreeSans"}) {
            const QString name = QString::fromLatin1(family);
            // Qt substitutes another face for a missing family, so without the installed check the
            // substitute would be measured.
            if (installed.contains(name) && tabularAtViewWeights(base, name)) {
                chosen = name;
                break;
            }
        }
    }
    known.insert(own, chosen);
    return chosen;
}

}  // namespace zelmor
