#pragma once

#include "CallPageSupport.h"
#include "CallSummary.h"
#include "ModelStore.h"
#include "Settings.h"
#include "Transcriber.h"
#include "TranscriberService.h"

#include <QSettings>
#include <QTemporaryDir>
#include <memory>

namespace zelmor::test {

// A real transcriber over the tiny speech model and the tiny language model; every test ends
// only when its jobs have.
class CallJobs : public CallPageTest {
protected:
    void SetUp() override;
    void TearDown() override;
    bool idle() const;
    // The language model no longer counts as installed: its file lost its catalogue size.
    void dropLanguageModel();

    QTemporaryDir dir;
    EnvGuard debug{"ZELMOR_DEBUG", "1"};
    EnvGuard helpers{"ZELMOR_HELPERS", helperDir().toUtf8()};
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<Settings> userSettings;  // over `settings`
    std::unique_ptr<ModelStore> speech, language;
    std::unique_ptr<Transcriber> transcriber;
    std::unique_ptr<SystemTranscriber> service;  // what the panel is given, as the model gives it
};

// A transcript long enough to be summarised.
Phrases planTalk();

// A task said by the first voice of the other side.
CallSummary::Item task(const QString& who, const QString& what, double at, const QString& quote);

}  // namespace zelmor::test
