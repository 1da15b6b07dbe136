#pragma once

#include <QString>
#include <exception>

namespace zelmor {

// The one sentence a failure shows: an exception's description (our errors' description is their
// Russian sentence; a system error's reason is given in Russian), or "неизвестная ошибка" for
// anything that is not a std::exception.
QString errorText(const std::exception_ptr& failure);

// The system's reason for an errno value, in Russian whatever the locale: the C library's own
// texts follow the locale and are English where no Russian messages are installed.
QString systemErrorText(int code);
// That text, ": " and the path of the item a file operation failed on.
QString fileErrorText(int error, const QString& path);

}  // namespace zelmor
