#pragma once

#include <QString>

namespace zelmor {

// One Unicode word character, as regular-expression engines with full Unicode support read "\w":
// alphabetic characters, combining marks, decimal digits, connector punctuation (the underscore)
// and the two join controls. PCRE2's own "\w" leaves marks out, so patterns spell it out.
inline const QString wordClass =
    QStringLiteral("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}]");

}  // namespace zelmor
