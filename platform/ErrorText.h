#pragma once

#include <QString>
#include <exception>

namespace zelmor {

// The one sentence a failure shows: an exception's description (our errors' description is their
// Russian sentence), or "неизвестная ошибка" for anything that is not a std::exception.
QString errorText(const std::exception_ptr& failure);

// The system's own text for an errno value, in the user's language.
QString systemErrorText(int error);

}  // namespace zelmor
