#pragma once

#include <stdexcept>
#include <string>

namespace zelmor::audio {

// A failure of the audio layer. `step` names what failed ("устройство", "формат", "tap", "поток",
// "старт" for capture; free text elsewhere), `code` is the sound server's or codec's error number
// (0 when there is none), and what() is a readable sentence.
class AudioError : public std::runtime_error {
public:
    AudioError(std::string stepName, int errorCode, const std::string& text)
        : std::runtime_error(text), step(std::move(stepName)), code(errorCode) {}

    std::string step;
    int code = 0;
};

// The text of an FFmpeg error number.
std::string ffmpegErrorText(int code);

}  // namespace zelmor::audio
