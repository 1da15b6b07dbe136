#pragma once

// Call folders, tracks and a scripted stand-in for zelmor-whisper, for the transcription job's
// tests. The stand-in runs as a real child process: it logs its arguments, copies the WAV file it
// was given, prints scripted lines and writes a scripted out.json, call by call.
#include "TestSupport.h"
#include "TranscribingTestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <vector>

namespace zelmor::test {

struct Interval {
    double from, to;  // seconds of tone
};

// A 48 kHz track with a 300 Hz tone in the given stretches, compressed to M4A with the ffmpeg
// tool. Returns the tool's error text, empty on success.
QString writeTrack(const QString& m4a, double seconds, const std::vector<Interval>& loud, int channels);

struct FakeToken {
    QByteArray text;
    int at;  // hundredths
};
struct FakeSegment {
    int from, to;  // milliseconds
    QByteArray text;
    std::vector<FakeToken> tokens;
};
// out.json in the helper's layout.
QByteArray outJson(const std::vector<FakeSegment>& segments);

struct HelperCall {
    QStringList args;
    QString option(const QString& name) const;  // the value after that option; empty without it
    QString folderMode;  // permissions of the WAV file's folder, as stat prints them
    QByteArray wav;      // the WAV file it was given
};

class FakeWhisper {
public:
    explicit FakeWhisper(const QString& root);
    QString helperFolder() const { return helpers_; }
    // Scripted behaviour of call n (from 1): printed lines, out.json, exit status.
    void script(int call, const QByteArray& printed, const std::optional<QByteArray>& result, int status = 0);
    std::vector<HelperCall> calls() const;

private:
    QString control_;
    QString helpers_;
};

// Captures what the process writes to a file descriptor (1 or 2) while it lives.
class FdCapture {
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    QByteArray finish();

private:
    int fd_;
    int saved_ = -1;
    QString path_;
    QTemporaryDir dir_;
};

// Folders named "zelmor_*" in the temporary directory.
QStringList tempFolders();

}  // namespace zelmor::test
