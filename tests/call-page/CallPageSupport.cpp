/*
 * Builds call folders on disk and opens a page over them, with the page's requests landing in
 * fixture members. A test writes a folder with makeCall, adds audio through makeTracks if needed,
 * then passes the folder to page. After a press, settled must return true before results are
 * checked.
 */
#include "CallPageSupport.h"

#include "CallLibrary.h"
#include "TranscriptFile.h"

#include <QDir>

namespace zelmor::test {

QString root() { return qEnvironmentVariable("ZELMOR_HOME"); }

bool settled(const CallPage& page) {
    return waitUntil([&] { return page.idle(); });
}

void CallPageTest::SetUp() {
    QDir dir(root());
    // Must precede the removal: QDir takes an empty path as the current directory, which would
    // then be wiped.
    ASSERT_FALSE(root().isEmpty());
    dir.removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root()));
}

QString CallPageTest::makeCall(const QString& name, const Phrases& phrases, const QByteArray& meta) {
    const QString folder = root() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/meta.json"), meta);
    // Without phrases the folder holds just meta.json, a call not yet transcribed.
    if (!phrases.empty()) {
        TranscriptFile t;
        for (const auto& [start, end, speaker, text] : phrases) t.segments.push_back({start, end, speaker, text});
        t.save(folder);
        t.saveMarkdown(folder);
    }
    return folder;
}

void CallPageTest::makeTracks(const QString& folder, double seconds) {
    for (const char* name : {"me", "them"}) {
        const ProcessResult r = runProcess(
            QStringLiteral("ffmpeg"),
            {"-v", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-c:a",
             "aac", "-b:a", "64k", folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".m4a")});
        // A failure returns from this helper alone; the calling test runs on.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
}

CallRecord CallPageTest::record(const QString& folder) {
    const std::optional<CallRecord> r = CallRecord::read(folder);
    // EXPECT, as ASSERT cannot be used in a function returning a value.
    EXPECT_TRUE(r.has_value()) << folder.toStdString();
    return r.value_or(CallRecord{});
}

std::vector<QByteArray> CallPageTest::editedFiles(const QString& folder) {
    std::vector<QByteArray> out;
    for (const auto& [path, bytes] : CallLibrary::snapshot(folder).files) out.push_back(bytes.value_or(QByteArray()));
    return out;
}

std::unique_ptr<CallPage> CallPageTest::page(const QString& folder, CallStatus status) {
    // The lambdas capture the fixture, so changes to notice or calls show at the next request.
    CallPage::Services s;
    s.deleteCall = [this](const CallRecord& c) { deleted.append(c.id()); };
    s.notice = [this] { return notice; };
    s.reloadCalls = [this] { ++callReloads; };
    s.calls = [this] { return calls; };
    s.leave = [this] { ++leaves; };
    s.transcribe = [this](const QString& f) { transcribed.append(f); };
    auto p = std::make_unique<CallPage>(record(folder), std::move(status), std::move(s));
    return p;
}

}  // namespace zelmor::test
