#pragma once

#include <QString>
#include <exception>

struct sf_private_tag;

namespace zelmor {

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

}  // namespace zelmor
