/*
 * Builds the shared light and dark colour pairs and hands them out to speaker labels. Each pair is
 * a function-local static, made on first use, so speakers() can take green() without depending on
 * initialisation order. speakerColors walks the labels in order and draws on these pairs.
 */
#include "Palette.h"

namespace zelmor {

AdaptiveColor adaptiveColor(quint32 light, quint32 dark) {
    return {QColor::fromRgb(light & 0xffffff), QColor::fromRgb(dark & 0xffffff)};
}

namespace palette {

const AdaptiveColor& blue() {
    static const AdaptiveColor c = adaptiveColor(0x2F63E0, 0x5B8CFF);
    return c;
}
const AdaptiveColor& gray() {
    static const AdaptiveColor c = adaptiveColor(0x6C6C78, 0x9A9AA8);
    return c;
}
const AdaptiveColor& purple() {
    static const AdaptiveColor c = adaptiveColor(0x8A4FE0, 0xC59BFF);
    return c;
}
const AdaptiveColor& green() {
    static const AdaptiveColor c = adaptiveColor(0x1C8A3C, 0x30D158);
    return c;
}
const AdaptiveColor& amber() {
    static const AdaptiveColor c = adaptiveColor(0xB56A00, 0xFFB340);
    return c;
}
const AdaptiveColor& red() {
    static const AdaptiveColor c = adaptiveColor(0xD0342B, 0xFF6B61);
    return c;
}
const AdaptiveColor& alertRed() {
    static const AdaptiveColor c = adaptiveColor(0xFF3B30, 0xFF453A);
    return c;
}
QColor dimWhite() { return QColor::fromRgbF(1, 1, 1, 0.55f); }
QColor faintWhite() { return QColor::fromRgbF(1, 1, 1, 0.4f); }

const std::array<AdaptiveColor, 3>& speakers() {
    static const std::array<AdaptiveColor, 3> list = {adaptiveColor(0xC25A0C, 0xFF9A4D),
                                                      adaptiveColor(0xC92F84, 0xFF5FB8), green()};
    return list;
}

}  // namespace palette

QHash<QString, AdaptiveColor> speakerColors(const QStringList& labels) {
    static const QString me = QStringLiteral(u"Я");
    static const QString unsure = QStringLiteral(u"Собеседник ?");
    // Entered up front, so the result holds this label even when the list lacks it, and the loop
    // below skips it.
    QHash<QString, AdaptiveColor> colors{{me, palette::blue()}};
    size_t next = 0;
    for (const QString& label : labels) {
        if (colors.contains(label)) continue;
        if (label == unsure) {
            colors.insert(label, palette::gray());
            continue;
        }
        // The labels A, B, A, C, D give A, B and C the three speaker colours and D gray: the
        // repeated A was skipped above and did not advance the counter.
        colors.insert(label, next < palette::speakers().size() ? palette::speakers()[next] : palette::gray());
        ++next;
    }
    return colors;
}

}  // namespace zelmor
