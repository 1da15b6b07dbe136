/*
 * Works out the texts and colours of a call's row from its speaker labels, and decides how a title
 * edit ends. The functions keep no state here. For dots and preview lines the labels are cut to
 * the first three or eight before colours are assigned, and gray stands in for a label that got
 * none.
 */
#include "RowRules.h"

#include "KitTexts.h"
#include "Palette.h"
#include "TextHelpers.h"

#include <cmath>

namespace zelmor::rows {

// With amount 0.3, k is 0.7 and scale 0.343, so white becomes a gray of about 0.62 per channel;
// alpha is kept.
QColor towardBlack(const QColor& color, double amount) {
    // Black is the origin of OKLab, and OKLab is linear in the cube roots of linear light, so
    // scaling L, a and b by k scales linear sRGB by k³.
    const double k = 1 - amount, scale = k * k * k;
    // The scaling holds only for linear light, so each channel is decoded from sRGB, scaled and
    // encoded again.
    const auto toLinear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const auto toGamma = [](double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; };
    return QColor::fromRgbF(float(toGamma(toLinear(color.redF()) * scale)), float(toGamma(toLinear(color.greenF()) * scale)),
                            float(toGamma(toLinear(color.blueF()) * scale)), color.alphaF());
}

std::vector<Dot> speakerDots(const QStringList& speakers, bool dark) {
    const QHash<QString, AdaptiveColor> colors = speakerColors(speakers.mid(0, 3));
    std::vector<Dot> out;
    for (const QString& label : speakers.mid(0, 3))
        out.push_back({avatarText(label), towardBlack(colors.value(label, palette::gray()).resolve(dark), 0.3)});
    return out;
}

QString overflowText(const QStringList& speakers) {
    if (speakers.size() < 4) return {};
    return QLatin1Char('+') + QString::number(speakers.size() - 3);
}

std::vector<SpeakerLine> previewLines(const QStringList& speakers, bool dark) {
    const QStringList shown = speakers.mid(0, previewSpeakers);
    const QHash<QString, AdaptiveColor> colors = speakerColors(shown);
    std::vector<SpeakerLine> out;
    for (const QString& label : shown)
        out.push_back({label, speakerDisplayName(label), colors.value(label, palette::gray()).resolve(dark)});
    return out;
}

// With 11 speakers and 8 shown, the number is 3.
QString moreText(qsizetype count, qsizetype shown) {
    if (count <= shown) return {};
    return QStringLiteral(u"и ещё ") + QString::number(count - shown);
}

QString participantsLabel(const QStringList& speakers) {
    QStringList shown;
    for (const QString& label : speakers) shown << speakerDisplayName(label);
    return QStringLiteral(u"Участники: ") + shown.join(QStringLiteral(", "));
}

TitleCommit titleCommit(const QString& renaming, const QString& callId, bool save, const QString& text,
                        const QString& title) {
    // The empty test matters when no edit runs: an empty callId would otherwise match and end one.
    if (renaming.isEmpty() || renaming != callId) return TitleCommit::ignore;
    if (!save || text == title) return TitleCommit::end;
    return TitleCommit::endAndRename;
}

}  // namespace zelmor::rows
