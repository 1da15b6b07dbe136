#pragma once

#include <QString>

namespace zelmor::paths {

inline constexpr const char* appId = "org.zelmor.Zelmor";

// ZELMOR_DEBUG is exactly "1".
bool isDebug();

// The folder that stands in for Application Support: ZELMOR_SUPPORT, else the XDG data home.
QString supportDir();
// The model files of both stores: "Zelmor/Models" in the support folder.
QString modelsDir();
// The application's own cache folder: the XDG cache home plus the application id.
QString cachesDir();
// The user's documents folder (xdg-user-dir DOCUMENTS, else ~/Documents).
QString documentsDir();
QString tempDir();
// share/zelmor beside the program's bin folder: the bundled resources (icons/ and others).
QString resourcesDir();
// The recordings root: ZELMOR_HOME, unchanged, whenever it is set; else "Zelmor" in the user's
// documents. Nothing here creates it.
QString recordingsRoot();

}  // namespace zelmor::paths
