#pragma once

#include <utility>

namespace zelmor {

// Where the recording glow reads the two levels (the user's, the other side's; 0...1).
class LevelSource {
public:
    virtual ~LevelSource() = default;
    virtual std::pair<float, float> levels() = 0;
};

}  // namespace zelmor
