#pragma once

#include <QStringList>

namespace zelmor {

// The debug command line's transcription: `args` are the arguments after the program path,
// "--transcribe", the call folder, the model file and optionally the language ("ru" when absent).
// Runs the transcription job to its end and returns the exit status: 0 on success; on failure it
// prints "Ошибка: " and the error's description as one line on standard output and returns 1.
// Makes a QCoreApplication when there is none.
int runTranscribeCommand(const QStringList& args);

}  // namespace zelmor
