/*
 * Makes the sound files, result files and fake helper that the transcription tests run against,
 * and captures what the process writes to a descriptor. FakeWhisper leaves a shell script in its
 * helpers folder; each run of it takes the next number from a count file and uses the control
 * files that carry that number. So script() has to prepare call n before the n-th run, and calls()
 * afterwards reads the logged arguments, folder mode and WAV copy back in the same order.
 */
#include "JobSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zelmor::test {

// Builds a 16-bit PCM WAV in memory, then has ffmpeg encode it. Six seconds of mono make 288000
// frames, so 576000 data bytes after the 44-byte header.
QString writeTrack(const QString& m4a, double seconds, const std::vector<Interval>& loud, int channels) {
    const int rate = 48000;
    const auto frames = qint64(seconds * rate);
    QByteArray wav(44, '\0');
    char* p = wav.data();
    const quint32 data = quint32(frames * channels * 2);
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    qToLittleEndian<quint32>(36 + data, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(quint16(channels), p + 22);
    qToLittleEndian<quint32>(rate, p + 24);
    qToLittleEndian<quint32>(quint32(rate * channels * 2), p + 28);
    qToLittleEndian<quint16>(quint16(channels * 2), p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(data, p + 40);
    // Resizing may move the buffer, so p is not used past this point and the sample pointer is
    // taken afresh.
    wav.resize(44 + qsizetype(data));
    auto* samples = reinterpret_cast<uchar*>(wav.data() + 44);
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        bool on = false;
        for (const auto& l : loud) on = on || (t >= l.from && t < l.to);
        const auto v = on ? qint16(std::lround(8000 * std::sin(2 * M_PI * 300 * t))) : qint16(0);
        for (int c = 0; c < channels; ++c) qToLittleEndian<qint16>(v, samples + (i * channels + c) * 2);
    }
    const QString source = m4a + QStringLiteral(".source.wav");
    writeFile(source, wav);
    const auto r = runProcess(QStringLiteral("ffmpeg"),
                              {"-v", "error", "-y", "-i", source, "-c:a", "aac", "-b:a", "96k", m4a});
    QFile::remove(source);
    // The suffix keeps the result non-empty when ffmpeg fails without printing anything.
    return r.exitCode == 0 ? QString() : QString::fromUtf8(r.err) + QStringLiteral(" (ffmpeg)");
}

// Texts go in unescaped, so a caller can pass raw bytes or ready-made JSON escapes, but a bare
// quote would break the document.
QByteArray outJson(const std::vector<FakeSegment>& segments) {
    QByteArray out = "{\"transcription\": [";
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        if (i) out += ",";
        out += "\n{\"offsets\": {\"from\": " + QByteArray::number(s.from) + ", \"to\": " + QByteArray::number(s.to) +
               "}, \"text\": \"" + s.text + "\", \"tokens\": [";
        for (size_t t = 0; t < s.tokens.size(); ++t) {
            if (t) out += ", ";
            out += "{\"text\": \"" + s.tokens[t].text + "\", \"t_dtw\": " + QByteArray::number(s.tokens[t].at) + "}";
        }
        out += "]}";
    }
    out += "\n]}\n";
    return out;
}

FakeWhisper::FakeWhisper(const QString& root)
    : control_(root + QStringLiteral("/control")), helpers_(root + QStringLiteral("/helpers")) {
    QDir().mkpath(control_);
    QDir().mkpath(helpers_);
    const QByteArray d = control_.toUtf8();
    // The count lives in a file because each call is a new process. Arguments are logged before
    // the loop shifts them away, and --detect shifts by one because it has no value.
    const QByteArray script =
        "#!/bin/sh\n"
        "d='" + d + "'\n"
        "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$d/count\"\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args-$n\"\n"
        "audio= output=\n"
        "while [ $# -gt 0 ]; do\n"
        "    case $1 in --audio) audio=$2 ;; --output) output=$2 ;; --detect) shift; continue ;; esac\n"
        "    shift 2\n"
        "done\n"
        "stat -c %a \"$(dirname \"$audio\")\" > \"$d/mode-$n\"\n"
        "cp \"$audio\" \"$d/wav-$n\"\n"
        "[ -f \"$d/print-$n\" ] && cat \"$d/print-$n\"\n"
        "[ -n \"$output\" ] && [ -f \"$d/result-$n\" ] && cp \"$d/result-$n\" \"$output\"\n"
        "exit $(cat \"$d/status-$n\" 2>/dev/null || echo 0)\n";
    const QString path = helpers_ + QStringLiteral("/zelmor-whisper");
    writeFile(path, script);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void FakeWhisper::script(int call, const QByteArray& printed, const std::optional<QByteArray>& result, int status) {
    const QString n = QString::number(call);
    writeFile(control_ + "/print-" + n, printed);
    if (result) writeFile(control_ + "/result-" + n, *result);
    writeFile(control_ + "/status-" + n, QByteArray::number(status));
}

QString HelperCall::option(const QString& name) const {
    // For an option that is the last argument, at + 1 is out of range and value() gives an empty
    // string.
    const qsizetype at = args.indexOf(name);
    return at >= 0 ? args.value(at + 1) : QString();
}

std::vector<HelperCall> FakeWhisper::calls() const {
    std::vector<HelperCall> out;
    for (int n = 1; QFile::exists(control_ + "/args-" + QString::number(n)); ++n) {
        const QString s = QString::number(n);
        HelperCall c;
        QString args = QString::fromUtf8(readFile(control_ + "/args-" + s));
        // The script ends each argument with a newline; without this cut the split would add an
        // empty last argument.
        args.chop(1);
        c.args = args.split(QLatin1Char('\n'));
        c.folderMode = QString::fromUtf8(readFile(control_ + "/mode-" + s)).trimmed();
        c.wav = readFile(control_ + "/wav-" + s);
        out.push_back(c);
    }
    return out;
}

FdCapture::FdCapture(int fd) : fd_(fd) {
    path_ = dir_.filePath(QStringLiteral("captured"));
    // Text still buffered from before the capture would otherwise be flushed into the captured
    // file.
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    const int file = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, fd_);
    ::close(file);
}

FdCapture::~FdCapture() { finish(); }

// Flushes before the descriptor is put back, so buffered text still reaches the file. A second
// call, such as the destructor's, finds saved_ at -1 and only reads the file again.
QByteArray FdCapture::finish() {
    if (saved_ < 0) return readFile(path_);
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    return readFile(path_);
}

QStringList tempFolders() {
    static const QRegularExpression job(QStringLiteral("^zelmor_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return QDir(QDir::tempPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(job);
}

}  // namespace zelmor::test
