#pragma once

#include <QColor>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zelmor {

// One form (light or dark) of the shared colours.
class PaletteForm : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor blue MEMBER blue CONSTANT)
    Q_PROPERTY(QColor gray MEMBER gray CONSTANT)
    Q_PROPERTY(QColor purple MEMBER purple CONSTANT)
    Q_PROPERTY(QColor green MEMBER green CONSTANT)
    Q_PROPERTY(QColor amber MEMBER amber CONSTANT)
    Q_PROPERTY(QColor red MEMBER red CONSTANT)
    Q_PROPERTY(QColor alertRed MEMBER alertRed CONSTANT)
    Q_PROPERTY(QVariantList speakers MEMBER speakers CONSTANT)
public:
    PaletteForm(bool dark, QObject* parent);
    QColor blue, gray, purple, green, amber, red, alertRed;
    QVariantList speakers;
};

// The shared colours for the views. The island draws in its dark forms; other windows follow the
// desktop's appearance, read from the application palette (a dark window colour means dark).
class KitPalette : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Palette)
    QML_SINGLETON
    Q_PROPERTY(zelmor::PaletteForm* light READ light CONSTANT)
    Q_PROPERTY(zelmor::PaletteForm* dark READ dark CONSTANT)
    Q_PROPERTY(QColor dimWhite READ dimWhite CONSTANT)
    Q_PROPERTY(QColor faintWhite READ faintWhite CONSTANT)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY systemDarkChanged)
public:
    explicit KitPalette(QObject* parent = nullptr);

    PaletteForm* light() const { return light_; }
    PaletteForm* dark() const { return dark_; }
    QColor dimWhite() const;
    QColor faintWhite() const;
    bool systemDark() const { return systemDark_; }

    // The form for an appearance.
    Q_INVOKABLE zelmor::PaletteForm* form(bool dark) const { return dark ? dark_ : light_; }
    // A window that always draws dark (it says so with a property "darkAppearance").
    Q_INVOKABLE bool darkWindow(QObject* window) const;
    // Label to colour for one call's speakers.
    Q_INVOKABLE QVariantMap speakerColors(const QStringList& labels, bool dark) const;

Q_SIGNALS:
    void systemDarkChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readSystem();

    PaletteForm* light_;
    PaletteForm* dark_;
    bool systemDark_ = false;
};

}  // namespace zelmor
