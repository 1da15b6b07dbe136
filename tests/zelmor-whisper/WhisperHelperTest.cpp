// zelmor-whisper run for real on tiny random models: output is noise, so these check the
// contract (lines, statuses, the JSON layout byte for byte), never the words.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <QTemporaryDir>
#include <algorithm>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

using namespace zelmor::test;

namespace {

QString helper() { return helperDir() + QStringLiteral("/zelmor-whisper"); }
QString fixture(const char* name) { return fixturesDir() + QLatin1Char('/') + QLatin1String(name); }

// The options of a transcription into `out`, and of a language detection.
QStringList transcribing(const QString& model, const QString& wav, const QString& out) {
    return {QStringLiteral("--model"), model, QStringLiteral("--audio"), wav, QStringLiteral("--language"), QStringLiteral("ru"),
            QStringLiteral("--output"), out};
}
QStringList detecting(const QString& model, const QString& wav) {
    return {QStringLiteral("--model"), model, QStringLiteral("--audio"), wav, QStringLiteral("--detect")};
}

QByteArray lastLine(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines.isEmpty() ? QByteArray() : lines.last();
}

// Checks the file's layout byte for byte and returns the t_dtw values of every token.
QList<qint64> checkLayout(const QByteArray& json) {
    QList<qint64> dtw;
    EXPECT_TRUE(json.startsWith("{\"transcription\": [\n")) << json.left(80).toStdString();
    EXPECT_TRUE(json.endsWith("\n]}\n"));
    const QByteArray body = json.mid(20, json.size() - 20 - 4);
    if (body.isEmpty()) return dtw;
    // Strings are raw bytes with only \" \\ and \u00XX escapes.
    const QString str = QStringLiteral(R"("(?:[^"\\\x00-\x1f]|\\["\\]|\\u00[01][0-9a-f])*")");
    const QRegularExpression token(QStringLiteral(R"(\{"text": %1, "t_dtw": (-?\d+)\})").arg(str));
    const QRegularExpression segment(
        QStringLiteral(R"(^\{"offsets": \{"from": (\d+), "to": (\d+)\}, "text": %1, "tokens": \[(.*)\]\}$)").arg(str));
    const QList<QByteArray> lines = body.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (i + 1 < lines.size()) {
            EXPECT_TRUE(line.endsWith(',')) << "segment " << i;
            line.chop(1);
        }
        const QString text = QString::fromLatin1(line);  // bytes kept one to one
        const auto m = segment.match(text);
        EXPECT_TRUE(m.hasMatch()) << text.left(200).toStdString();
        if (!m.hasMatch()) continue;
        EXPECT_LE(m.captured(1).toLongLong(), m.captured(2).toLongLong());
        const QString tokens = m.captured(3);
        qsizetype pos = 0;
        bool first = true;
        while (pos < tokens.size()) {
            if (!first) {
                EXPECT_EQ(tokens.mid(pos, 2), QStringLiteral(", "));
                pos += 2;
            }
            first = false;
            const auto t = token.match(tokens, pos, QRegularExpression::NormalMatch,
                                       QRegularExpression::AnchorAtOffsetMatchOption);
            EXPECT_TRUE(t.hasMatch()) << tokens.mid(pos, 80).toStdString();
            if (!t.hasMatch()) break;
            dtw << t.captured(1).toLongLong();
            pos = t.capturedEnd();
        }
    }
    return dtw;
}

TEST(ZelmorWhisper, FailuresGiveOneMessageAndTheirStatus) {
    QTemporaryDir tmp;
    const QString wav = fixture("tone-3s.wav");
    const QString model = fixture("whisper-tiny.bin");
    const QString out = tmp.filePath(QStringLiteral("out.json"));
    writeFile(tmp.filePath(QStringLiteral("short.wav")), readFile(wav).left(45));
    writeFile(tmp.filePath(QStringLiteral("bad-model.bin")), QByteArray(4096, 'x'));
    writeFile(tmp.filePath(QStringLiteral("one.wav")), readFile(wav).left(46));

    const struct {
        const char* name;
        QStringList args;
        int status;
        QByteArray message;
    } cases[] = {
        {"no arguments", {}, 2, "нет параметра --model"},
        {"model and wav only", {"--model", model, "--audio", wav}, 2, "нет параметра --language"},
        {"no output path", {"--model", model, "--audio", wav, "--language", "ru"}, 2, "нет параметра --output"},
        {"detection without a model", {"--audio", wav, "--detect"}, 2, "нет параметра --model"},
        {"the arguments by position", {model, wav, "ru", out}, 2, "неизвестный параметр: " + model.toUtf8()},
        {"an unknown option", transcribing(model, wav, out) << "--threads" << "8", 2, "неизвестный параметр: --threads"},
        {"an option without its value", {"--model", model, "--audio", wav, "--language", "ru", "--output"}, 2,
         "у параметра --output нет значения"},
        {"an option twice", transcribing(model, wav, out) << "--language" << "en", 2, "параметр --language задан дважды"},
        {"detection with an output", detecting(model, wav) << "--output" << out, 2, "параметр --output не нужен с --detect"},
        {"missing wav", transcribing(model, tmp.filePath("none.wav"), out), 1, "звук не прочитался"},
        {"45-byte wav", transcribing(model, tmp.filePath("short.wav"), out), 1, "звук не прочитался"},
        {"bad model", transcribing(tmp.filePath("bad-model.bin"), wav, out), 1, "модель не загрузилась"},
        // one sample is too short to detect a language in
        {"detection on one sample", detecting(model, tmp.filePath("one.wav")), 1, "распознавание не удалось"},
        {"output folder missing", transcribing(model, wav, tmp.filePath("no/such/out.json")), 1, "результат не записался"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runProcess(helper(), c.args);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, c.status);
        EXPECT_EQ(lastLine(r.err), c.message);
        EXPECT_TRUE(r.err.endsWith('\n'));
        EXPECT_EQ(r.err.count("параметр") + r.err.count("звук не прочитался") + r.err.count("модель не загрузилась") +
                      r.err.count("распознавание не удалось") + r.err.count("результат не записался"),
                  1);
    }
    EXPECT_FALSE(QFile::exists(out));
}

// The tiny model with one 32-bit header field (at a byte offset) set to another value.
QByteArray damagedModel(qsizetype offset, qint32 value) {
    QByteArray bytes = readFile(fixture("whisper-tiny.bin"));
    qToLittleEndian(value, bytes.data() + offset);
    return bytes;
}

// Where the tiny model's tensor records begin: after the header, the filter bank and the
// vocabulary's words.
qsizetype tensorRecords() {
    const QByteArray bytes = readFile(fixture("whisper-tiny.bin"));
    qsizetype at = 56 + 80 * 201 * 4;
    const qint32 words = qFromLittleEndian<qint32>(bytes.constData() + at);
    at += 4;
    for (qint32 i = 0; i < words; ++i) at += 4 + qFromLittleEndian<quint32>(bytes.constData() + at);
    return at;
}

// Runs the helper with at most 2 GB of address space, so that a header that makes it read
// without end fails here instead of filling the machine.
ProcessResult runBounded(const QStringList& args) {
    return runProcess(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"), QStringLiteral("ulimit -v 2000000; exec \"$0\" \"$@\""), helper()} + args);
}

// Each model refused in both modes: status 1, the one sentence alone on standard error, nothing
// on standard output and no file written.
void expectEachRefused(const std::vector<std::pair<const char*, QByteArray>>& models) {
    QTemporaryDir tmp;
    const QString model = tmp.filePath(QStringLiteral("damaged.bin"));
    const QString out = tmp.filePath(QStringLiteral("out.json"));
    for (const auto& [name, bytes] : models) {
        SCOPED_TRACE(name);
        writeFile(model, bytes);
        for (const QStringList& args : {transcribing(model, fixture("tone-3s.wav"), out), detecting(model, fixture("tone-3s.wav"))}) {
            const auto r = runBounded(args);
            EXPECT_FALSE(r.crashed);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, QByteArray("модель не загрузилась\n"));
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        }
    }
    EXPECT_FALSE(QFile::exists(out));
}

// Header values beyond every published model, and tensor records whisper.cpp's loader would take on
// trust, are refused before it reads them, in both modes: no division by zero heads, no assertion
// with a debugger's trace, no reading of a filter bank of gigabytes, no dimensions written past
// the loader's array.
TEST(ZelmorWhisper, AModelHeaderOutOfRangeIsRefusedBeforeLoading) {
    const struct {
        const char* name;
        qsizetype offset;
        qint32 value;
    } cases[] = {
        {"a vocabulary beyond the published ones", 4, 100000},
        {"a vocabulary too small for the special tokens", 4, 1000},
        {"no audio context", 8, 0},
        {"a negative state", 12, -5},
        {"no heads in the encoder", 16, 0},
        {"encoder layers beyond the largest model", 20, 100000},
        {"a text context beyond the published one", 24, 449},
        {"no heads in the decoder", 32, 0},
        {"decoder layers beyond the largest model", 36, 100000},
        {"more mels than the filter bank has", 40, 128},
        {"a filter bank of 2^31 rows", 48, 2147483647},
        {"a filter bank of another width", 52, 1000},
        {"more vocabulary entries than the header's", 56 + 80 * 201 * 4, 60000},
        {"a vocabulary word of 4 GB", 56 + 80 * 201 * 4 + 4, -1},
        {"a tensor of 100 dimensions", tensorRecords(), 100},
        {"a tensor name of 2 GB", tensorRecords() + 4, 2147483647},
        {"a tensor of an unknown type", tensorRecords() + 8, 77},
        {"a tensor of a negative size", tensorRecords() + 12, -64},
        {"a weight type between the known ones", 44, 5},
        {"a weight type whisper.cpp has no tensor type for", 44, 4},
        {"a weight type beyond the known ones", 44, 28},
        {"a negative weight type", 44, -1},
        {"an unknown weight type behind a quantisation version", 44, 2005},
    };
    std::vector<std::pair<const char*, QByteArray>> models;
    for (const auto& c : cases) models.emplace_back(c.name, damagedModel(c.offset, c.value));
    expectEachRefused(models);
}

// Where the first tensor's data begins, and how many bytes it has (the fixture's weights are f32
// or f16).
std::pair<qsizetype, qsizetype> firstTensorData() {
    const QByteArray bytes = readFile(fixture("whisper-tiny.bin"));
    qsizetype at = tensorRecords();
    const qint32 dims = qFromLittleEndian<qint32>(bytes.constData() + at);
    const qint32 nameLength = qFromLittleEndian<qint32>(bytes.constData() + at + 4);
    const qint32 type = qFromLittleEndian<qint32>(bytes.constData() + at + 8);
    qsizetype elements = 1;
    for (qint32 d = 0; d < dims; ++d) elements *= qFromLittleEndian<qint32>(bytes.constData() + at + 12 + 4 * d);
    at += 12 + 4 * dims + nameLength;
    return {at, elements * (type == 0 ? 4 : 2)};
}

// A model cut short, or one that whisper.cpp's own checks stop (heads that do not divide the
// state fail an assertion of ggml's), is refused with the helper's one sentence alone: no English
// line of the library's, no path of the machine it was built on.
TEST(ZelmorWhisper, ADamagedModelGivesOnlyTheSentence) {
    const QByteArray whole = readFile(fixture("whisper-tiny.bin"));
    const auto [data, bytes] = firstTensorData();
    const struct {
        const char* name;
        QByteArray model;
    } cases[] = {
        {"one byte short", whole.left(whole.size() - 1)},
        {"cut inside the first tensor", whole.left(data + bytes / 2)},
        {"cut inside the second tensor's record", whole.left(data + bytes + 6)},
        {"cut after the first tensor", whole.left(data + bytes)},
        {"cut after the vocabulary", whole.left(tensorRecords())},
        {"heads that do not divide the state", damagedModel(16, 3)},
    };
    std::vector<std::pair<const char*, QByteArray>> models;
    for (const auto& c : cases) models.emplace_back(c.name, c.model);
    expectEachRefused(models);
}

TEST(ZelmorWhisper, TranscriptionWritesProgressAndTheExactLayout) {
    QTemporaryDir tmp;
    const QString out = tmp.filePath(QStringLiteral("out.json"));
    writeFile(out, "an old file is replaced");
    const auto r = runProcess(helper(), transcribing(fixture("whisper-tiny.bin"), fixture("tone-3s.wav"), out));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();  // nothing but errors is logged
    const QList<QByteArray> lines = r.out.split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.last().isEmpty());
    const QRegularExpression progress(QStringLiteral("^progress = -?\\d+%$"));
    for (int i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(progress.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].toStdString();
    const QList<qint64> dtw = checkLayout(readFile(out));
    EXPECT_FALSE(dtw.isEmpty());
    for (qint64 t : dtw) EXPECT_EQ(t, -1);  // no preset: no DTW timing
}

TEST(ZelmorWhisper, NoSegmentsGiveTheEmptyForm) {
    QTemporaryDir tmp;
    const QString wav = tmp.filePath(QStringLiteral("one.wav"));
    writeFile(wav, readFile(fixture("tone-3s.wav")).left(46));  // exactly one sample
    const QString out = tmp.filePath(QStringLiteral("out.json"));
    const auto r = runProcess(helper(), transcribing(fixture("whisper-tiny.bin"), wav, out));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(out), QByteArray("{\"transcription\": [\n]}\n"));
}

TEST(ZelmorWhisper, OddDataByteIsIgnored) {
    QTemporaryDir tmp;
    const QString wav = tmp.filePath(QStringLiteral("odd.wav"));
    writeFile(wav, readFile(fixture("tone-3s.wav")) + QByteArray(1, '\x7f'));
    const QString out = tmp.filePath(QStringLiteral("out.json"));
    const auto r = runProcess(helper(), transcribing(fixture("whisper-tiny.bin"), wav, out));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    checkLayout(readFile(out));
}

// Each preset with a model of the decoder shape it names turns DTW timing on; a prompt is accepted
// alongside.
TEST(ZelmorWhisper, AlignmentPresetsTurnDtwTimingOn) {
    const struct {
        const char* preset;
        const char* model;
    } cases[] = {
        {"small", "whisper-small-shape.bin"},
        {"large.v3", "whisper-large-v3-shape.bin"},
        {"large.v3.turbo", "whisper-large-v3-turbo-shape.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        QTemporaryDir tmp;
        const QString out = tmp.filePath(QStringLiteral("out.json"));
        const auto r = runProcess(helper(), transcribing(fixture(c.model), fixture("tone-3s.wav"), out)
                                                << "--heads" << QString::fromLatin1(c.preset) << "--prompt"
                                                << QStringLiteral("Созвон по проекту."));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QList<qint64> dtw = checkLayout(readFile(out));
        ASSERT_FALSE(dtw.isEmpty());
        EXPECT_TRUE(std::any_of(dtw.begin(), dtw.end(), [](qint64 t) { return t >= 0; }));
    }
}

TEST(ZelmorWhisper, UnknownPresetLeavesDtwOff) {
    QTemporaryDir tmp;
    const QString out = tmp.filePath(QStringLiteral("out.json"));
    const auto r = runProcess(helper(), transcribing(fixture("whisper-small-shape.bin"), fixture("tone-3s.wav"), out)
                                            << "--heads" << "medium");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (qint64 t : checkLayout(readFile(out))) EXPECT_EQ(t, -1);
}

TEST(ZelmorWhisper, DetectionPrintsOneLanguageLine) {
    // The options in any order.
    for (QStringList args : {detecting(fixture("whisper-tiny.bin"), fixture("tone-3s.wav")),
                             QStringList{"--detect", "--audio", fixture("tone-3s.wav"), "--model", fixture("whisper-tiny.bin")}}) {
        const auto r = runProcess(helper(), args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^language: [a-z]+\n$")).match(QString::fromUtf8(r.out)).hasMatch())
            << r.out.toStdString();
    }
}

}  // namespace
