#pragma once

class QObject;

namespace zelmor {

class AppModel;
class MeetingsBlock;

// Keeps a meetings block in step with the model (the calendar, the armed meeting, whether a start
// or stop runs and whether it records) and lets its buttons record or arm through the model, for
// as long as `context` lives.
void followModel(MeetingsBlock& block, AppModel& model, QObject* context);

}  // namespace zelmor
