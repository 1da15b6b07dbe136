#pragma once

#include <QString>
#include <exception>

namespace zelmor {

// The one sentence a failure shows: an exception's description (our errors' description is their
// Russian sentence), or "неизвестная ошибка" for anything that is not a std::exception.
QString errorText(const std::exception_ptr& failure);

// The system's text for an errno value, in the user's language where the system has it.
QString systemErrorText(int error);
// That text, ": " and the path of the item a file operation failed on.
QString fileErrorText(int error, const QString& path);

}  // namespace zelmor
