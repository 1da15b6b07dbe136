#include "DiarizationTestSupport.h"
#include "ModelCache.h"
#include "OnDeviceDiarizationEngine.h"
#include "SpeakerSession.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <cmath>
#include <set>

using namespace zelmor;
using namespace zelmor::diarization;

namespace {

QByteArray fixture(const char* name)
{
    return test::readFile(test::sourceDir() + QStringLiteral("/tests/diarization/data/") + QLatin1String(name));
}

// A cache folder already holding the given files under the engine's names, with a manifest that
// names their hashes; the address is never asked.
std::vector<ModelEntry> seededCache(const QString& folder, const std::map<QString, QByteArray>& files)
{
    std::vector<ModelEntry> manifest;
    for (const auto& [name, bytes] : files) {
        test::writeFile(folder + u'/' + name, bytes);
        manifest.push_back({name,
                            {{QStringLiteral("http://127.0.0.1:9/unused"), bytes.size(),
                              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()}},
                            name.endsWith(QLatin1String(".npz"))});
    }
    return manifest;
}

std::vector<float> speechLike(double seconds)
{
    std::vector<float> out(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / 16000.0;
        out[i] = float(0.3 * std::sin(2 * M_PI * (140 + 40 * std::sin(t)) * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
    }
    return out;
}

// The samples of a 16-bit mono PCM WAV file, scaled to [-1, 1].
std::vector<float> wavSamples(const QString& path)
{
    const QByteArray bytes = test::readFile(path);
    std::vector<float> out;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (id == "data") {
            const qsizetype count = std::min<qsizetype>(size, bytes.size() - at - 8) / 2;
            out.resize(std::size_t(count));
            for (qsizetype i = 0; i < count; ++i)
                out[std::size_t(i)] = float(qFromLittleEndian<qint16>(bytes.constData() + at + 8 + 2 * i)) / 32768.0f;
            break;
        }
        at += 8 + qsizetype(size) + (size & 1);
    }
    return out;
}


struct Turn {
    bool lowVoice;
    double start = 0, end = 0;  // seconds, filled in by synthesis
};

// Speech of alternating espeak-ng voices, converted to 16 kHz mono by sox, with half a second of
// near-silence between turns (a faint deterministic hiss, as a real line never is digital zero).
std::vector<float> synthesiseDialogue(const QString& folder, std::vector<Turn>& turns, const QStringList& lines)
{
    constexpr int rate = 16000;
    std::vector<float> out;
    quint32 noise = 12345;
    const auto pause = [&](double seconds) {
        for (int i = 0; i < int(seconds * rate); ++i) {
            noise = noise * 1664525u + 1013904223u;
            out.push_back(float(int(noise >> 16) - 32768) / 32768.0f * 1e-4f);
        }
    };
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const QString wav = folder + QStringLiteral("/turn.wav"), raw = folder + QStringLiteral("/turn.raw");
        const auto spoken = test::runProcess(QStringLiteral("espeak-ng"),
                                             {QStringLiteral("-v"), turns[i].lowVoice ? QStringLiteral("ru") : QStringLiteral("ru+f3"),
                                              QStringLiteral("-w"), wav, lines[qsizetype(i)]});
        EXPECT_EQ(spoken.exitCode, 0) << spoken.err.toStdString();
        const auto converted = test::runProcess(QStringLiteral("sox"),
                                                {wav, QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"), QStringLiteral("1"),
                                                 QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"),
                                                 QStringLiteral("-t"), QStringLiteral("raw"), raw});
        EXPECT_EQ(converted.exitCode, 0) << converted.err.toStdString();
        const QByteArray pcm = test::readFile(raw);
        turns[i].start = double(out.size()) / rate;
        for (qsizetype k = 0; k + 1 < pcm.size(); k += 2)
            out.push_back(float(qFromLittleEndian<qint16>(pcm.constData() + k)) / 32768.0f);
        turns[i].end = double(out.size()) / rate;
        pause(0.5);
    }
    return out;
}

}  // namespace

// With the real networks and PLDA (a folder laid out as the engine's cache, named by
// ZELMOR_DIARIZATION_MODELS; the files are checked against the built-in manifest), recorded
// speech diarizes into well-formed segments. Skipped when the variable is not set.
TEST(Engine, RealModelsDiarizeSpeech)
{
    const QString folder = qEnvironmentVariable("ZELMOR_DIARIZATION_MODELS");
    if (folder.isEmpty())
        GTEST_SKIP() << "ZELMOR_DIARIZATION_MODELS names no model folder";
    // A copy, so that the cache never rewrites the given folder.
    QTemporaryDir dir;
    for (const auto& entry : builtinManifest()) {
        const QString from = folder + u'/' + entry.fileName;
        if (QFile::exists(from)) {
            ASSERT_TRUE(QFile::copy(from, dir.path() + u'/' + entry.fileName)) << from.toStdString();
        }
    }
    OnDeviceDiarizationEngine engine(DiarizationConfig{}, dir.path(), builtinManifest());
    const auto prepared = test::runToEnd(engine.prepare());
    ASSERT_FALSE(prepared.error);

    const auto samples = wavSamples(test::fixturesDir() + QStringLiteral("/speech-30s.wav"));
    ASSERT_GT(samples.size(), 16000u * 20);
    const auto outcome = test::runToEnd(engine.diarize(samples));
    ASSERT_FALSE(outcome.error);
    ASSERT_FALSE(outcome.value->empty());
    const float duration = float(samples.size()) / 16000.0f;
    for (const auto& segment : *outcome.value) {
        EXPECT_GE(segment.start, 0.0f);
        EXPECT_GE(segment.end, segment.start);
        EXPECT_LE(segment.end, duration + 1e-3f);
        EXPECT_EQ(segment.embedding.size(), 256u);
    }
}

TEST(Engine, DiarizesIntoWellFormedSegments)
{
    QTemporaryDir dir;
    const auto manifest = seededCache(dir.path(), {{models::segmentation, fixture("segmentation-talkers.onnx")},
                                                   {models::embedding, fixture("embedding-tiny.onnx")}});
    OnDeviceDiarizationEngine engine(DiarizationConfig{}, dir.path(), manifest);
    ASSERT_FALSE(test::runToEnd(engine.prepare()).error);

    // Lengths around the window: shorter than one, a window plus part of a step, several windows.
    int diarized = 0;
    for (double seconds : {4.0, 10.7, 31.3}) {
        SCOPED_TRACE(seconds);
        const auto outcome = test::runToEnd(engine.diarize(speechLike(seconds)));
        if (outcome.threw<NoSpeechError>())
            continue;  // the weights are random: the form is what is checked here
        ASSERT_FALSE(outcome.error);
        ++diarized;
        EXPECT_FALSE(outcome.value->empty());
        std::map<QString, std::vector<float>> embeddingOf;
        float previousStart = 0;
        for (const auto& segment : *outcome.value) {
            EXPECT_FALSE(segment.label.isEmpty());
            EXPECT_GE(segment.start, 0.0f);
            EXPECT_GE(segment.end, segment.start);
            EXPECT_LE(segment.end, float(seconds) + 1e-3f);
            EXPECT_GE(segment.start, previousStart);
            previousStart = segment.start;
            ASSERT_EQ(segment.embedding.size(), 256u);
            double norm = 0;
            for (float v : segment.embedding)
                norm += double(v) * v;
            EXPECT_NEAR(norm, 1.0, 1e-4);
            // One speaker, one voice print.
            auto [it, fresh] = embeddingOf.emplace(segment.label, segment.embedding);
            if (!fresh) {
                EXPECT_EQ(it->second, segment.embedding);
            }
        }
    }
    EXPECT_GT(diarized, 0);
}

TEST(Engine, NoSpeechIsItsOwnFailure)
{
    QTemporaryDir dir;
    const auto manifest = seededCache(dir.path(), {{models::segmentation, fixture("segmentation-silent.onnx")},
                                                   {models::embedding, fixture("embedding-tiny.onnx")}});
    OnDeviceDiarizationEngine engine(DiarizationConfig{}, dir.path(), manifest);
    ASSERT_FALSE(test::runToEnd(engine.prepare()).error);
    for (double seconds : {0.0, 5.0, 23.0}) {
        SCOPED_TRACE(seconds);
        EXPECT_TRUE(test::runToEnd(engine.diarize(speechLike(seconds))).threw<NoSpeechError>());
    }
}

TEST(Engine, FailuresBeforeAndDuringPreparation)
{
    QTemporaryDir dir;
    // Not prepared: a failure, but not the no-speech one.
    OnDeviceDiarizationEngine unprepared(DiarizationConfig{}, dir.path(), {});
    const auto early = test::runToEnd(unprepared.diarize(speechLike(3)));
    EXPECT_TRUE(early.threw<DiarizationError>());
    EXPECT_FALSE(early.threw<NoSpeechError>());

    // A verified file that is no model fails the preparation.
    const auto manifest = seededCache(dir.path(), {{models::segmentation, fixture("plda.npz")},
                                                   {models::embedding, fixture("embedding-tiny.onnx")}});
    std::vector<ModelEntry> required = manifest;
    for (auto& entry : required)
        entry.optional = false;
    OnDeviceDiarizationEngine broken(DiarizationConfig{}, dir.path(), required);
    EXPECT_TRUE(test::runToEnd(broken.prepare()).threw<DiarizationError>());

    // So does a model with an operator the interpreter lacks, which the message names; the first
    // diarization would be too late to find out.
    QTemporaryDir other;
    onnx::ModelProto model;
    const QByteArray voices = fixture("segmentation-voices.onnx");
    ASSERT_TRUE(model.ParseFromArray(voices.constData(), int(voices.size())));
    model.mutable_graph()->mutable_node(model.graph().node_size() - 1)->set_op_type("Softplus");
    const std::string changed = model.SerializeAsString();
    OnDeviceDiarizationEngine unknown(DiarizationConfig{}, other.path(),
                                      seededCache(other.path(), {{models::segmentation, QByteArray(changed.data(), qsizetype(changed.size()))},
                                                                 {models::embedding, fixture("embedding-voices.onnx")}}));
    const auto refused = test::runToEnd(unknown.prepare());
    ASSERT_TRUE(refused.threw<DiarizationError>());
    try {
        std::rethrow_exception(refused.error);
    } catch (const DiarizationError& e) {
        EXPECT_NE(std::string(e.what()).find("Softplus"), std::string::npos) << e.what();
    }
}

// Two synthetic voices, a low and a high one, taking turns: through the whole engine (with small
// hand-built networks that hear pitch, see make_voice_networks.py, and no PLDA) they come out as
// two speakers whose segments follow the turns.
TEST(Engine, TwoVoicesTakingTurnsBecomeTwoSpeakers)
{
    QTemporaryDir dir;
    const auto manifest = seededCache(dir.path(), {{models::segmentation, fixture("segmentation-voices.onnx")},
                                                   {models::embedding, fixture("embedding-voices.onnx")}});
    OnDeviceDiarizationEngine engine(DiarizationConfig{}, dir.path(), manifest);
    ASSERT_FALSE(test::runToEnd(engine.prepare()).error);

    const QStringList lines = {
        QStringLiteral("Добрый день. Давайте обсудим план работы на следующую неделю."),
        QStringLiteral("Хорошо. Сначала нужно закончить отчёт для отдела продаж."),
        QStringLiteral("Согласен. Отчёт я могу подготовить к среде, если успею."),
        QStringLiteral("Отлично. Тогда в четверг проведём встречу с заказчиком."),
        QStringLiteral("Договорились. Я отправлю приглашение всем участникам."),
    };
    std::vector<Turn> turns = {{true}, {false}, {true}, {false}, {true}};
    const auto samples = synthesiseDialogue(dir.path(), turns, lines);
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (const auto& turn : turns)
        ASSERT_GT(turn.end - turn.start, 2.5);

    const auto outcome = test::runToEnd(engine.diarize(samples));
    ASSERT_FALSE(outcome.error);
    std::set<QString> labels;
    for (const auto& segment : *outcome.value)
        labels.insert(segment.label);
    ASSERT_EQ(labels.size(), 2u);

    // Seconds of each label within each turn; the low voice's label is the one heard most in the
    // first turn.
    std::vector<std::map<QString, double>> heard(turns.size());
    for (std::size_t i = 0; i < turns.size(); ++i)
        for (const auto& segment : *outcome.value)
            heard[i][segment.label] += std::max(0.0, std::min<double>(segment.end, turns[i].end) - std::max<double>(segment.start, turns[i].start));
    const auto loudest = [](const std::map<QString, double>& m) {
        return std::max_element(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    };
    const QString low = loudest(heard[0]);
    const QString high = *labels.begin() == low ? *std::next(labels.begin()) : *labels.begin();
    double consistent = 0, assigned = 0, spoken = 0;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        SCOPED_TRACE(i);
        const QString expected = turns[i].lowVoice ? low : high;
        EXPECT_EQ(loudest(heard[i]), expected);
        consistent += heard[i][expected];
        for (const auto& [label, seconds] : heard[i])
            assigned += seconds;
        spoken += turns[i].end - turns[i].start;
    }
    EXPECT_GE(consistent, 0.8 * assigned);
    EXPECT_GE(assigned, 0.6 * spoken);
    // Nothing is said in the pauses between turns, apart from what the frame edges smear over.
    double inPauses = 0;
    for (std::size_t i = 0; i + 1 < turns.size(); ++i)
        for (const auto& segment : *outcome.value)
            inPauses += std::max(0.0, std::min<double>(segment.end, turns[i + 1].start - 0.1) - std::max<double>(segment.start, turns[i].end + 0.1));
    EXPECT_LT(inPauses, 0.5);
}

// The speaker session runs unchanged on this engine: the two voices of a dialogue become two
// numbered speakers of the call's report, each with a 256-value voice.
TEST(Engine, TheSpeakerSessionRunsOnIt)
{
    QTemporaryDir dir;
    const auto manifest = seededCache(dir.path(), {{models::segmentation, fixture("segmentation-voices.onnx")},
                                                   {models::embedding, fixture("embedding-voices.onnx")}});
    const QString folder = dir.path();
    const DiarizationEngineFactory factory = [folder, manifest](const DiarizationConfig& config) {
        return std::unique_ptr<DiarizationEngine>(new OnDeviceDiarizationEngine(config, folder, manifest));
    };
    std::vector<Turn> turns = {{true}, {false}, {true}, {false}};
    const auto samples = synthesiseDialogue(dir.path(), turns,
                                            {QStringLiteral("Добрый день. Давайте обсудим план работы на неделю."),
                                             QStringLiteral("Хорошо. Сначала нужно закончить отчёт для отдела продаж."),
                                             QStringLiteral("Согласен. Отчёт я подготовлю к среде, если успею."),
                                             QStringLiteral("Отлично. Тогда в четверг проведём встречу с заказчиком.")});
    ASSERT_FALSE(::testing::Test::HasFailure());

    SpeakerSession session({}, 0.42, true, {}, factory);
    ASSERT_FALSE(test::runToEnd(session.prepare()).error);
    ASSERT_FALSE(test::runToEnd(session.process(samples, 0)).error);
    const auto report = test::runToEnd(session.report());
    ASSERT_FALSE(report.error);
    const Report& r = *report.value;
    std::set<QString> labels;
    for (const Segment& seg : r.segments) labels.insert(seg.speaker);
    EXPECT_EQ(labels, (std::set<QString>{QStringLiteral(u"Собеседник 1"), QStringLiteral(u"Собеседник 2")}));
    ASSERT_EQ(r.speakers.size(), 2u);
    for (const auto& [name, voice] : r.speakers) EXPECT_EQ(voice.embedding.size(), 256u) << name.toStdString();
}
