#pragma once

#include <stdexcept>
#include <string>

namespace zelmor::audio {

// What the audio layer was doing when it failed. Callers decide by the step; stepWord gives the
// word a message shows for it.
enum class AudioStep {
    // Capture and playback: reaching the sound server, the device and its format, making the
    // stream, connecting it, its start.
    device,
    format,
    makeStream,
    connect,
    start,
    // Files and conversion.
    open,
    read,
    decode,
    convert,
    seek,
    create,
    encode,
    write,
};

// The Russian word of a step, as a message shows it.
const char* stepWord(AudioStep step);

// A failure of the audio layer: `step` says what failed, `code` is the sound server's or codec's
// error number (0 when there is none), and what() is a Russian sentence for the user.
class AudioError : public std::runtime_error {
public:
    AudioError(AudioStep failedStep, int errorCode, const std::string& text)
        : std::runtime_error(text), step(failedStep), code(errorCode) {}

    AudioStep step;
    int code = 0;
};

// The reason of an FFmpeg error number, in Russian: a system error's through systemErrorText.
std::string ffmpegErrorText(int code);
// The reason of a sound server's error number, in Russian: the library's own texts are English
// wherever its translations are not installed.
std::string serverErrorText(int code);

}  // namespace zelmor::audio
