#include "AudioError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace zelmor::audio {

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace zelmor::audio
