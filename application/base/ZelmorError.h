#pragma once

#include <QString>
#include <exception>
#include <string>

namespace zelmor {

// The application's error: one complete Russian sentence for the user, which is also its
// description.
class ZelmorError : public std::exception {
public:
    explicit ZelmorError(QString message) : message(std::move(message)), utf8_(this->message.toStdString()) {}
    const char* what() const noexcept override { return utf8_.c_str(); }

    QString message;

private:
    std::string utf8_;
};

}  // namespace zelmor
