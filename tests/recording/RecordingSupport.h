#pragma once

#include "AudioBuffer.h"
#include "SoundServer.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace zelmor::test {

// The indexes of the sound server's source outputs that record from `source`.
QList<int> sourceOutputsOn(const QString& source);

// Ends a source output as the sound server does when it takes a stream away; false on failure.
bool killSourceOutput(int index);

audio::AudioBuffer toneBuffer(int rate, int channels, int frames, double freq = 440, float amplitude = 0.5f);

struct CafContent {
    bool opened = false;
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
    long long frames() const { return channels ? (long long)samples.size() / channels : 0; }
};
CafContent readSoundFile(const QString& path);

// A stored track made the way the recorder makes one: written, closed and compressed.
void makeTrack(const QString& folder, const QString& name, int channels, double seconds, double freq = 440);

// Copies the tracks of the call in `from` into `to`, each with damage chosen by `random`: bytes
// changed here and there, a block overwritten, or the end cut off.
void copyDamaged(const QString& from, const QString& to, std::mt19937& random);

nlohmann::json readJson(const QString& path);

// While it lives, no file of this process grows beyond `bytes`: writes past it fail as on a full
// disk, while writes into bytes that exist still succeed.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    void (*signal_)(int) = nullptr;
};

// A file system of its own of `bytes` at `at` (a tmpfs; mounting needs the superuser): fill()
// takes its last free byte, so that every write that needs space fails with ENOSPC as on a full
// disk, until release() gives the space back. Unmounted when it goes.
class SmallDisk {
public:
    SmallDisk(const QString& at, long long bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    void fill();
    void release();

private:
    QByteArray at_;
    bool mounted_ = false;
};
#define REQUIRE_SMALL_DISK(disk) \
    if (!(disk).mounted()) GTEST_SKIP() << "mounting a small file system needs the superuser"

// A private sound server that recorders use (PULSE_SERVER) and a recordings root of their own;
// `server` is null where pulseaudio cannot be started.
struct PrivateSetting {
    std::unique_ptr<PrivateSoundServer> server;
    std::optional<EnvGuard> via;
    QTemporaryDir home;
    EnvGuard h{"ZELMOR_HOME", home.path().toUtf8()};
    EnvGuard d{"ZELMOR_DEBUG", QByteArray()};
    PrivateSetting();
};
#define REQUIRE_PRIVATE_SERVER(setting) \
    if (!(setting).server) GTEST_SKIP() << "pulseaudio cannot be started here"

// The system's text for an errno value, as the engine reports it.
QString systemText(int error);

// Waits with the event loop running, up to a hang guard, until `done` holds.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);

}  // namespace zelmor::test
