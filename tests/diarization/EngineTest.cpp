#include "DiarizationTestSupport.h"
#include "ModelCache.h"
#include "OnDeviceDiarizationEngine.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace zelmor;
using namespace zelmor::diarization;

namespace {

QString dataPath(const QString& name)
{
    return test::sourceDir() + QStringLiteral("/tests/diarization/data/") + name;
}

// A cache folder already holding the given fixture files under the engine's names, with a
// manifest that names their hashes; the address is never asked.
std::vector<ModelEntry> seededCache(const QString& folder, const std::map<QString, QString>& files)
{
    std::vector<ModelEntry> manifest;
    for (const auto& [name, fixture] : files) {
        const QByteArray bytes = test::readFile(dataPath(fixture));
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
        if (QFile::exists(from))
            ASSERT_TRUE(QFile::copy(from, dir.path() + u'/' + entry.fileName)) << from.toStdString();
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
    const auto manifest = seededCache(dir.path(), {{models::segmentation, QStringLiteral("segmentation-talkers.onnx")},
                                                   {models::embedding, QStringLiteral("embedding-tiny.onnx")}});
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
    const auto manifest = seededCache(dir.path(), {{models::segmentation, QStringLiteral("segmentation-silent.onnx")},
                                                   {models::embedding, QStringLiteral("embedding-tiny.onnx")}});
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
    const auto manifest = seededCache(dir.path(), {{models::segmentation, QStringLiteral("plda.npz")},
                                                   {models::embedding, QStringLiteral("embedding-tiny.onnx")}});
    std::vector<ModelEntry> required = manifest;
    for (auto& entry : required)
        entry.optional = false;
    OnDeviceDiarizationEngine broken(DiarizationConfig{}, dir.path(), required);
    EXPECT_TRUE(test::runToEnd(broken.prepare()).threw<DiarizationError>());
}
