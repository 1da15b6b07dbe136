#pragma once

#include <QIcon>
#include <QString>

namespace zelmor {

// The tray's icon from the SVG file `name` of the icons folder. A template icon (drawn in black)
// is drawn light with a dark rim, so that it reads on light and on dark panels; other icons keep
// their colours. A null icon when the file is missing.
QIcon trayIcon(const QString& name, bool isTemplate);

}  // namespace zelmor
