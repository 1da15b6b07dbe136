// The warning that the other side is not heard, on the real services and the test sound server:
// the start sound plays into the output that the system-audio track records, while another
// program plays either where the track does not listen or into that very output.
#include "AppModel.h"
#include "LiveTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;

TEST(SystemAudioWarning, ComesForAPlayerTheTrackDoesNotHearDespiteOurStartSoundAndNotForOneItHears) {
    REQUIRE_SOUND_SERVER();
    const struct {
        const char* name;
        const char* device;
        bool warned;
    } cases[] = {
        {"a player on an output that is not recorded", "zelmor_mic", true},
        {"a player on the recorded output", "zelmor_speakers", false},
    };
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_EQ(runProcess(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", tone, "synth", "30", "sine", "440", "vol", "0.3"})
                  .exitCode,
              0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        EnvGuard root("ZELMOR_HOME", QFile::encodeName(home.filePath(QStringLiteral("Zelmor"))));
        EnvGuard support("ZELMOR_SUPPORT", QFile::encodeName(home.filePath(QStringLiteral("support"))));
        EnvGuard debug("ZELMOR_DEBUG", QByteArray());
        Script script;
        {
            AppServices services = AppServices::system(factoryFor(script));
            services.settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("Zelmor.conf")), QSettings::IniFormat);
            AppModel model(std::move(services));

            QProcess player;
            player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + QLatin1String(c.device), tone});
            ASSERT_TRUE(player.waitForStarted());
            model.startRecording();
            ASSERT_TRUE(waitUntil([&] { return model.recording().isRecording() && !model.recording().isBusy(); })) << model.notice().value_or(QString()).toStdString();
            if (c.warned) {
                EXPECT_TRUE(waitUntil([&] { return model.recording().noSystemAudio(); }, 30000));
            } else {
                // Past the 8 s in which another player must stay unheard before the warning.
                ASSERT_TRUE(waitUntil([&] { return model.recording().elapsed() >= 11; }, 30000));
                EXPECT_FALSE(model.recording().noSystemAudio());
            }
            player.kill();
            player.waitForFinished();
            model.stopRecording();
            ASSERT_TRUE(waitUntil([&] { return !model.recording().isRecording() && !model.recording().isBusy(); }));
        }
        // The recording's recognizer and its two engines outlive the model for a moment, and
        // they write into the script.
        ASSERT_TRUE(waitUntil([&] { return script.destroyed == 2; }));
    }
}
