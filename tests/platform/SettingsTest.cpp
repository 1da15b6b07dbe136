#include "Settings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zelmor;

// A settings file edited by hand: a value of no use to its reader reads as the default, never
// as something else (a switch off, a path for the transcription helper's language).
TEST(Settings, HandEditedValuesOfNoUseReadAsTheirDefaults) {
    const struct {
        const char* line;
        bool showIdleIsland;
        const char* language;
    } cases[] = {
        {"", true, "ru"},
        {"showIdleIsland=false\nlanguage=en", false, "en"},
        {"showIdleIsland=true\nlanguage=auto", true, "auto"},
        {"showIdleIsland=0\nlanguage=ru", false, "ru"},
        {"showIdleIsland=ja\nlanguage=../../../etc", true, "ru"},
        {"showIdleIsland=\nlanguage=", true, "ru"},
        {"showIdleIsland=@Invalid()\nlanguage=EN", true, "ru"},
        {"showIdleIsland=2\nlanguage=ru en", true, "ru"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Zelmor.conf"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[General]\n") + c.line + "\n");
        file.close();
        QSettings stored(path, QSettings::IniFormat);
        const Settings settings(stored);
        EXPECT_EQ(settings.showIdleIsland(), c.showIdleIsland);
        EXPECT_EQ(settings.language(), QString::fromLatin1(c.language));
        EXPECT_TRUE(settings.autoTranscribe());
    }
}
