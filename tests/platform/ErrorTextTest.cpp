#include "ErrorText.h"
#include "QtPrinters.h"

#include <QString>
#include <cerrno>
#include <gtest/gtest.h>
#include <stdexcept>
#include <system_error>

using namespace zelmor;

namespace {

QString textOf(const auto& failure) {
    try {
        throw failure;
    } catch (...) {
        return errorText(std::current_exception());
    }
}

}  // namespace

// The sentence of a failure is the user's language throughout: the standard library's reason of
// a system error is English whatever the locale, so it gives way to ours.
TEST(ErrorText, EachFailureGivesOneRussianSentence) {
    const struct {
        QString shown, expected;
    } cases[] = {
        {textOf(std::runtime_error("Файл повреждён: /a/b.json")), QStringLiteral(u"Файл повреждён: /a/b.json")},
        {textOf(std::system_error(EPERM, std::generic_category(), "Не удалось записать /a/names.json")),
         QStringLiteral(u"Не удалось записать /a/names.json: Нет доступа")},
        {textOf(std::system_error(ENOSPC, std::system_category(), "Не удалось записать /a/b")),
         QStringLiteral(u"Не удалось записать /a/b: На диске не осталось места")},
        {textOf(std::system_error(ENOENT, std::generic_category())), QStringLiteral(u"Нет такого файла или папки")},
        {textOf(std::system_error(EINVAL, std::generic_category(), "Не удалось открыть /a")),
         QStringLiteral(u"Не удалось открыть /a: Недопустимый аргумент")},
        {textOf(42), QStringLiteral(u"неизвестная ошибка")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
}
