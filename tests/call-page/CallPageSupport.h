#pragma once

#include "CallPage.h"
#include "CallRecord.h"
#include "TestSupport.h"

#include <QString>
#include <gtest/gtest.h>
#include <tuple>
#include <vector>

namespace zelmor::test {

inline const QString me = QStringLiteral(u"Я");
inline const QString one = QStringLiteral(u"Собеседник 1");
inline const QString two = QStringLiteral(u"Собеседник 2");
inline const QString anna = QStringLiteral(u"Анна");

// The recordings root of this test program (ZELMOR_HOME), set once in main: the library and the
// speaker module work out their paths once per process.
QString root();

// Phrases as [start, end, speaker, text].
using Phrases = std::vector<std::tuple<double, double, QString, QString>>;

// Waits until the page's reads and edits under way have ended, as its user waits for what a
// press shows.
[[nodiscard]] bool settled(const CallPage& page);

// Every test starts with an empty recordings root.
class CallPageTest : public ::testing::Test {
protected:
    void SetUp() override;

    // A call folder with meta.json and, when given, transcript.json and transcript.md as the
    // transcriber writes them.
    static QString makeCall(const QString& name, const Phrases& phrases = {}, const QByteArray& meta = "{\"duration_sec\": 60}");
    // Both tracks as AAC in M4A: a tone of `seconds` each.
    static void makeTracks(const QString& folder, double seconds);
    static CallRecord record(const QString& folder);
    // The bytes of every file an undo snapshot covers, absent ones empty.
    static std::vector<QByteArray> editedFiles(const QString& folder);

    // A page over the folder with services that record what it asked for.
    std::unique_ptr<CallPage> page(const QString& folder, CallStatus status = CallStatus::ready());

    std::vector<CallRecord> calls;  // what the page's services give as the call list
    int callReloads = 0;
    int leaves = 0;
    QStringList deleted;
    QString notice;
    QStringList transcribed;
};

}  // namespace zelmor::test
