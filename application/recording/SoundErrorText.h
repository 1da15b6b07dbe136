#pragma once

#include <QString>
#include <exception>
#include <string>

struct sf_private_tag;

namespace zelmor {

namespace audio {
enum class CaptureEvent;
}

// The reasons of failed audio work in Russian, as the user sees them in a warning: the libraries'
// own texts are English. A failure of the system keeps the system's reason (systemErrorText);
// the audio layer's AudioError says its own in Russian.

// The failed call on `file` (none: the last failed open) of libsndfile; `error` is errno right
// after the call, cleared before it.
QString soundFileErrorText(sf_private_tag* file, int error);
// Any failure on the way of a track: our own errors keep their sentence.
QString soundFailureText(const std::exception& failure);
// For the log: what the sound server dropped while the program did not read its stream.
QString droppedText(double seconds);
// For the log: the device a stream opened on, by the server's description and name, and its
// format ("«Встроенный микрофон» (alsa_input.pci-0000_00_1f.3), 48000 Гц, каналов: 1").
QString openedOnText(const std::string& device, const std::string& description, int rate, int channels);
// For the debug lines: what happened to a capture stream, with its detail (a device's name).
QString captureEventText(audio::CaptureEvent event, const std::string& detail);

}  // namespace zelmor
