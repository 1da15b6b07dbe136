#include "QtTranslation.h"

#include "CoreLog.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace zelmor {

bool loadQtTranslation(QCoreApplication& app) {
    // qt_ru names the catalogues of every Qt module (base, declarative...) and loads them too.
    auto* translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qt_ru"), folder) || !QCoreApplication::installTranslator(translator)) {
        logLine(coreLog(), QStringLiteral(u"русские тексты Qt не установлены в %1 (пакет qt6-translations-l10n)").arg(folder));
        delete translator;
        return false;
    }
    return true;
}

}  // namespace zelmor
