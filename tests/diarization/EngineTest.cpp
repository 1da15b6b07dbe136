#include "DiarizationTestSupport.h"
#include "ModelCache.h"
#include "OnDeviceDiarizationEngine.h"
#include "TestSupport.h"

#include <QCryptographicHash>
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

}  // namespace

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
