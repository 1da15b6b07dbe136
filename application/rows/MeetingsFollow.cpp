#include "MeetingsFollow.h"

#include "AppModel.h"
#include "MeetingsBlock.h"

namespace zelmor {

void followModel(MeetingsBlock& block, AppModel& model, QObject* context) {
    block.setCalendarObject(model.calendar().object());
    const auto sync = [&block, &model] {
        block.setBusy(model.isBusy());
        block.setRecording(model.isRecording());
        block.setArmedValue(model.armedValue());
    };
    sync();
    for (auto signal : {&AppModel::isBusyChanged, &AppModel::isRecordingChanged, &AppModel::armedChanged})
        QObject::connect(&model, signal, context, sync);
    block.onArm = [&model](const Meeting& m) { model.setArmed(m); };
    block.onRecord = [&model](const Meeting& m) { model.startRecording(std::nullopt, m); };
}

}  // namespace zelmor
