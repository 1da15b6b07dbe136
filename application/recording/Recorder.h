#pragma once

#include <QString>

namespace zelmor {

class Recorder {
public:
    // ZELMOR_HOME, unchanged, whenever it is set; else "Zelmor" in the user's Documents. The one
    // place every reader and writer of call files takes the root from. Nothing here creates it.
    static QString recordingsRoot();
};

}  // namespace zelmor
