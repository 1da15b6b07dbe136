#pragma once

#include <QString>
#include <exception>
#include <string>

namespace zelmor {

// The speaker module's error: one Russian sentence for the user, which is also its description.
class SpeakersError : public std::exception {
public:
    explicit SpeakersError(QString text) : message(std::move(text)), utf8_(message.toStdString()) {}
    const char* what() const noexcept override { return utf8_.c_str(); }

    const QString message;

private:
    std::string utf8_;
};

}  // namespace zelmor
