// Process entry. With ZELMOR_DEBUG=1 and at least three arguments of which the first begins with
// "--", one job runs on a call folder without any interface and the process exits with its
// status; anything else is the normal start of the tray program, one copy per user.
#include "AnalyzeCommand.h"
#include "AppDelegate.h"
#include "AppServices.h"
#include "HistoryWindow.h"
#include "IslandController.h"
#include "Memory.h"
#include "QtTranslation.h"
#include "ShellLog.h"
#include "SingleInstance.h"
#include "TranscribeCommand.h"
#include "TranscriptWindowController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

bool debugMode(int argc, char** argv) {
    const char* debug = std::getenv("ZELMOR_DEBUG");
    return debug && std::strcmp(debug, "1") == 0 && argc > 3 && std::strncmp(argv[1], "--", 2) == 0;
}

bool hasDisplay() {
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

void refuse(zelmor::SingleInstance::Claim claim) {
    const QString message = QStringLiteral(u"Zelmor уже запущена");
    // A copy of another session has no icon in this tray.
    const QString info = claim == zelmor::SingleInstance::Claim::runningElsewhere
                             ? QStringLiteral(u"Она работает в другом сеансе этого пользователя. Вторая копия закроется.")
                             : QStringLiteral(u"Найди её значок в трее. Вторая копия закроется.");
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "%s\n%s\n", message.toUtf8().constData(), info.toUtf8().constData());
        return;
    }
    QMessageBox alert;
    alert.setWindowTitle(QStringLiteral("Zelmor"));
    alert.setText(message);
    alert.setInformativeText(info);
    alert.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Calls, voices, settings and models are this user's alone, whatever umask the program was
    // started with: what it makes, Qt's and the other libraries' folders, files and caches
    // included (and those of its helpers, who inherit it), is for the owner only.
    ::umask(077);
    zelmor::boundAllocatorArenas();
    zelmor::routeDebugLines();
    QElapsedTimer started;
    started.start();
    if (debugMode(argc, argv)) {
        QCoreApplication app(argc, argv);
        const QStringList args = app.arguments();
        if (args.at(1) == QLatin1String("--transcribe")) return zelmor::runTranscribeCommand(args.mid(1));
        return zelmor::runAnalyzeCommand(args);
    }
    // Without any display the program still runs (recording from the debug channel, recovery);
    // there is just nothing to show.
    if (!hasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The island needs X11's shapes and pointer events: under Wayland it runs through XWayland.
    // Without XWayland, Wayland's own platform where Qt has it, else nothing to show rather than
    // no start at all.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("DISPLAY") ? "xcb" : "wayland;offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelmor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.zelmor.Zelmor"));
    QApplication::setQuitOnLastWindowClosed(false);
    zelmor::loadQtTranslation(app);

    if (const auto claim = zelmor::SingleInstance::claim(); claim != zelmor::SingleInstance::Claim::ours) {
        refuse(claim);
        return 0;
    }
    zelmor::ViewFactories views;
    views.makeIsland = [](zelmor::AppModel& model) { return std::make_unique<zelmor::IslandController>(model); };
    views.makeWindow = [](zelmor::AppModel& model) -> std::unique_ptr<zelmor::TranscriptWindow> {
        return zelmor::makeHistoryWindow(model);
    };
    zelmor::AppDelegate delegate(zelmor::AppServices::system(), std::move(views));
    delegate.launch();
    qCDebug(zelmor::shellLog).noquote() << QStringLiteral(u"запуск: %1 мс до цикла событий").arg(started.elapsed());
    return app.exec();
}
