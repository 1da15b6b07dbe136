/*
 * Pushes the model's recording state and armed meeting into the block whenever one of them
 * changes, and hands the block's presses back to the model.
 */
#include "MeetingsFollow.h"

#include "AppModel.h"
#include "MeetingsBlock.h"

namespace zelmor {

void followModel(MeetingsBlock& block, AppModel& model, QObject* context) {
    block.setCalendarObject(model.calendar().object());
    const RecordingSession& session = model.recording();
    const auto sync = [&block, &model] {
        block.setBusy(model.recording().isBusy());
        block.setRecording(model.recording().isRecording());
        block.setArmedValue(model.armedValue());
    };
    // The signals tell only of later changes, so the present values are pushed once here.
    sync();
    for (auto signal : {&RecordingSession::isBusyChanged, &RecordingSession::isRecordingChanged})
        QObject::connect(&session, signal, context, sync);
    QObject::connect(&model, &AppModel::armedChanged, context, sync);
    block.onArm = [&model](const Meeting& m) { model.setArmed(m); };
    block.onRecord = [&model](const Meeting& m) { model.startRecording(std::nullopt, m); };
}

}  // namespace zelmor
