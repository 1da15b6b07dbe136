#pragma once

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>

namespace zelmor {

// A colour with a light and a dark form; which one is drawn depends on the appearance of the
// window that draws it (the island is always dark).
struct AdaptiveColor {
    QColor light;
    QColor dark;

    QColor resolve(bool darkAppearance) const { return darkAppearance ? dark : light; }
    bool operator==(const AdaptiveColor&) const = default;
};

// Two 24-bit sRGB values (0xRRGGBB), opaque.
AdaptiveColor adaptiveColor(quint32 light, quint32 dark);

// The shared colours of every window, made once.
namespace palette {
const AdaptiveColor& blue();    // the user "Я"; accent
const AdaptiveColor& gray();    // neutral: the unknown speaker, speakers past the list, audio only
const AdaptiveColor& purple();  // analysis, prompts, chips
const AdaptiveColor& green();   // done, positive
const AdaptiveColor& amber();   // in progress, warnings
const AdaptiveColor& red();     // failures
const AdaptiveColor& alertRed();  // the stop button: the desktop's usual alert red
QColor dimWhite();    // secondary text on dark surfaces
QColor faintWhite();  // tertiary text on dark surfaces
// The other participants' colours, in order of first appearance: orange, pink, green.
const std::array<AdaptiveColor, 3>& speakers();
}  // namespace palette

// One colour per speaker label of a call: "Я" is always blue; every other new label takes the next
// speaker colour, gray once those are used up; "Собеседник ?" is gray without taking one; a
// repeated label keeps its first colour.
QHash<QString, AdaptiveColor> speakerColors(const QStringList& labels);

}  // namespace zelmor
