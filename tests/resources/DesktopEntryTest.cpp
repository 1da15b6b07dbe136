// The desktop entry that launchers show and search: it passes desktop-file-validate without a
// word of complaint and carries the Russian texts of a launcher.
#include "TestSupport.h"

#include <QMap>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace zelmor::test;

namespace {

const QString entry() { return sourceDir() + QStringLiteral("/resources/desktop/org.zelmor.Zelmor.desktop"); }

// The keys of the [Desktop Entry] group, localised ones under their full name ("Comment[ru]").
QMap<QString, QString> keys() {
    QMap<QString, QString> out;
    bool inGroup = false;
    for (const QString& line : QString::fromUtf8(readFile(entry())).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) inGroup = line == QLatin1String("[Desktop Entry]");
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inGroup && eq > 0 && !line.startsWith(QLatin1Char('#'))) out.insert(line.left(eq), line.mid(eq + 1));
    }
    return out;
}

bool cyrillic(const QString& text) {
    for (const QChar c : text)
        if (c.script() == QChar::Script_Cyrillic) return true;
    return false;
}

TEST(DesktopEntryTest, ValidatesWithoutErrorsOrWarnings) {
    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validate.isEmpty()) << "desktop-file-validate is missing (package desktop-file-utils)";
    const ProcessResult r = runProcess(validate, {entry()});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // It prints nothing but errors, warnings and hints.
    EXPECT_EQ(r.out + r.err, QByteArray());
}

TEST(DesktopEntryTest, ALauncherShowsAndFindsItInRussian) {
    const QMap<QString, QString> k = keys();
    EXPECT_EQ(k.value(QStringLiteral("Name")), QStringLiteral("Zelmor"));
    for (const char* key : {"GenericName", "Comment", "Keywords"}) {
        const QString value = k.value(QString::fromLatin1(key));
        EXPECT_TRUE(cyrillic(value)) << key << ": " << value.toStdString();
    }
    // Search finds it by what it does.
    const QStringList words = k.value(QStringLiteral("Keywords")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const char* word : {"запись", "звонок", "расшифровка"})
        EXPECT_TRUE(words.contains(QString::fromUtf8(word))) << word;
}

}  // namespace
