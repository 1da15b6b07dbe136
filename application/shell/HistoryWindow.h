#pragma once

#include <memory>

namespace zelmor {

class AppModel;
class TranscriptWindowController;

// The history window with the views of other modules that it shows: the island's record panel on
// the record page, and the settings, storage and trash pages.
std::unique_ptr<TranscriptWindowController> makeHistoryWindow(AppModel& model);

}  // namespace zelmor
