// Two writers of one voice library who meet: every load-change-save waits for the other's, so
// neither loses a voice the other stored, whether they are threads of one process or processes.
#include "SpeakersKit.h"
#include "TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace zelmor;

namespace {

// Voices stored by one writer. With two writers 40 must be there at the end.
constexpr int perWriter = 20;

// The count catches voices that were lost or should not be there, and the loop names the missing
// ones. A save based on a stale load would wipe what the other writer had stored in between.
void expectAllStored(const VoiceLibraryFile& library, const QStringList& prefixes) {
    const VoiceLibrary stored = library.loadOrEmpty();
    EXPECT_EQ(stored.size(), size_t(perWriter * prefixes.size()));
    for (const QString& prefix : prefixes)
        for (int i = 0; i < perWriter; ++i) EXPECT_TRUE(stored.contains(prefix + QString::number(i))) << prefix.toStdString() << i;
}

TEST(VoiceLibrary, TwoThreadsKeepEveryVoice) {
    QTemporaryDir root;
    const VoiceLibraryFile library = VoiceLibraryFile::inRoot(root.path());
    // The threads share one library object, and their prefixes differ, so no name is written twice
    // and each store must add a voice.
    auto writer = [&](const QString& prefix) {
        for (int i = 0; i < perWriter; ++i)
            SpeakersKit::storeVoice({1, 0, 0, float(i)}, prefix + QString::number(i), library, 2);
    };
    std::thread first(writer, QStringLiteral(u"Анна "));
    std::thread second(writer, QStringLiteral(u"Вера "));
    first.join();
    second.join();
    expectAllStored(library, {QStringLiteral(u"Анна "), QStringLiteral(u"Вера ")});
}

TEST(VoiceLibrary, TwoProcessesKeepEveryVoice) {
    QTemporaryDir root;
    const QStringList prefixes = {QStringLiteral("Anna "), QStringLiteral("Vera ")};
    // Held by pointer because a QProcess can be neither copied nor moved into the vector.
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString& prefix : prefixes) {
        auto p = std::make_unique<QProcess>();
        // Errors a writer prints appear in the test's own output.
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(test::buildDir() + QStringLiteral("/tests/voice_writer"),
                 {root.path(), prefix, QString::number(perWriter)});
        ASSERT_TRUE(p->waitForStarted(30000));
        writers.push_back(std::move(p));
    }
    // Both are at the starting line before either writes.
    for (auto& p : writers) {
        while (!p->canReadLine()) ASSERT_TRUE(p->waitForReadyRead(30000));
        // The writer prints this and then blocks reading its input, so process start-up time
        // cannot separate the two.
        EXPECT_EQ(p->readLine(), QByteArray("ready\n"));
    }
    // Both get the signal before the test waits for either, so their writing overlaps as much as
    // possible.
    for (auto& p : writers) p->write("go\n");
    for (auto& p : writers) ASSERT_TRUE(p->waitForBytesWritten(30000));
    for (auto& p : writers) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        // A store that throws ends the writer with code 1, so a failed writer is seen here and not
        // merely as missing voices.
        EXPECT_EQ(p->exitCode(), 0);
    }
    const VoiceLibraryFile library = VoiceLibraryFile::inRoot(root.path());
    expectAllStored(library, prefixes);
}

}  // namespace
