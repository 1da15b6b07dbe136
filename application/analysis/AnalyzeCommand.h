#pragma once

#include <QStringList>

namespace zelmor {

// The analysis job of the debug command line: `args` is the whole argument list, the program path
// first, then an option beginning "--", the call folder and the language-model file (anything
// after them is ignored). Runs the summary job of the folder to its end and returns the process's
// exit status: 0, or 1 after printing "Ошибка: " and the error's description on standard output.
// Makes the application object itself when there is none yet.
int runAnalyzeCommand(const QStringList& args);

}  // namespace zelmor
