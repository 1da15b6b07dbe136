#pragma once

class QCoreApplication;

namespace zelmor {

// Qt's own texts (file dialogs, the editing menu of text fields, standard buttons) in Russian,
// whatever the desktop's language, like every other text the user sees. False, and logged, when
// the catalogue is not installed: those texts then stay in English.
bool loadQtTranslation(QCoreApplication& app);

}  // namespace zelmor
