/*
 * Resolves the shared adaptive colours into a light and a dark form when it is built, and tracks
 * which appearance the desktop uses. Views pick a form by the flag they pass; systemDark is
 * refreshed through an event filter on the application object.
 */
#include "KitPalette.h"

#include "Palette.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace zelmor {

PaletteForm::PaletteForm(bool dark, QObject* parent)
    : QObject(parent),
      blue(palette::blue().resolve(dark)),
      gray(palette::gray().resolve(dark)),
      purple(palette::purple().resolve(dark)),
      green(palette::green().resolve(dark)),
      amber(palette::amber().resolve(dark)),
      red(palette::red().resolve(dark)),
      alertRed(palette::alertRed().resolve(dark)) {
    for (const AdaptiveColor& c : palette::speakers()) speakers << c.resolve(dark);
}

KitPalette::KitPalette(QObject* parent)
    : QObject(parent), light_(new PaletteForm(false, this)), dark_(new PaletteForm(true, this)) {
    // systemDark_ starts as false, so this first read emits the signal only on a dark desktop,
    // before anything can be connected.
    readSystem();
    if (qApp) qApp->installEventFilter(this);
}

QColor KitPalette::dimWhite() const { return palette::dimWhite(); }
QColor KitPalette::faintWhite() const { return palette::faintWhite(); }

bool KitPalette::darkWindow(QObject* window) const {
    return window && window->property("darkAppearance").toBool();
}

QVariantMap KitPalette::speakerColors(const QStringList& labels, bool dark) const {
    QVariantMap out;
    const QHash<QString, AdaptiveColor> colors = zelmor::speakerColors(labels);
    for (auto it = colors.begin(); it != colors.end(); ++it) out.insert(it.key(), it.value().resolve(dark));
    return out;
}

bool KitPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) readSystem();
    // Returning true would swallow the event and keep it from its receiver.
    return false;
}

void KitPalette::readSystem() {
    // Lightness runs from 0 to 255: a window colour of #202020 gives 32 and counts as dark,
    // #f0f0f0 gives 240 and counts as light.
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    if (dark == systemDark_) return;
    systemDark_ = dark;
    Q_EMIT systemDarkChanged();
}

}  // namespace zelmor
