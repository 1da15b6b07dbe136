// Diarizes ten minutes of audio with networks of the real shapes, exported as the published files
// are (random weights, from make_models.py), once per segmentation opset, and prints the real-time
// factor on the engine's four threads and the peak memory of each run.
#include "DiarizationPipeline.h"
#include "Fbank.h"
#include "OnnxGraph.h"
#include "WorkPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cblas.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

using namespace zelmor;
using namespace zelmor::diarization;

namespace {

// The resident set's high-water mark in KiB, and its reset, so that each run reports its own.
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER [SECONDS]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 600.0;
    auto read = [&](const QString& name) {
        QFile f(folder + u'/' + name);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(name));
            std::exit(2);
        }
        return f.readAll();
    };
    const QStringList segmentations = QDir(folder).entryList({QStringLiteral("segmentation-*.onnx")}, QDir::Files, QDir::Name);
    if (segmentations.isEmpty()) {
        std::fprintf(stderr, "no segmentation-*.onnx in %s\n", argv[1]);
        return 2;
    }
    openblas_set_num_threads(1);
    const auto embedding = std::make_shared<EmbeddingNetwork>(OnnxGraph::load(read(QStringLiteral("embedding.onnx"))));

    std::vector<float> samples(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000.0;
        samples[i] = float(0.3 * std::sin(2 * M_PI * (150 + 60 * std::sin(0.3 * t)) * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 2.5 * t)));
    }
    WorkPool pool(4);
    for (const QString& file : segmentations) {
        PipelineModels models;
        models.segmentation = std::make_shared<SegmentationNetwork>(OnnxGraph::load(read(file)));
        models.embedding = embedding;
        // Where one window's time goes, on one thread.
        {
            const std::size_t window = 160000;
            auto now = [] { return std::chrono::steady_clock::now(); };
            auto since = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
            std::size_t frames = 0;
            Fbank fbank;
            models.segmentation->run(samples.data(), window, frames);  // warm-up
            const auto t0 = now();
            models.segmentation->run(samples.data(), window, frames);
            const auto t1 = now();
            const auto features = fbank.compute(samples.data(), window);
            const auto t2 = now();
            const auto map = models.embedding->backbone(features, Fbank::frameCount(window));
            const auto t3 = now();
            models.embedding->embed(map, std::vector<float>(map.frames, 1.0f));
            const auto t4 = now();
            std::printf("%s, one window: segmentation %.3f s, fbank %.3f s, embedding backbone %.3f s, pooling %.4f s\n",
                        qPrintable(file), since(t0, t1), since(t1, t2), since(t2, t3), since(t3, t4));
        }
        resetPeak();
        const auto begin = std::chrono::steady_clock::now();
        std::size_t segments = 0;
        try {
            segments = diarizeSamples(samples, DiarizationConfig{}, models, pool).size();
        } catch (const NoSpeechError&) {
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // A run that found no speech stopped early: its time is not that of a diarization.
        if (segments == 0) {
            std::fprintf(stderr, "%s: no segments in %.0f s of audio\n", qPrintable(file), seconds);
            return 1;
        }
        std::printf("%s: audio %.0f s, %zu segments, %.1f s on %u threads, real-time factor %.4f (target at most 0.05), "
                    "peak memory %.0f MiB\n",
                    qPrintable(file), seconds, segments, elapsed, pool.threads(), elapsed / seconds, double(peakKiB()) / 1024.0);
    }
    return 0;
}
