#pragma once

// The shapes of realistic calls that the benchmarks share: mostly work calls of 5 to 60 minutes
// with one phrase every few seconds, in a small spoken vocabulary.
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <random>
#include <vector>

namespace zelmor::bench {

inline const char* const wordList[] = {
    "да", "нет", "хорошо", "давайте", "тогда", "проект", "задача", "срок", "пятница", "релиз",
    "сборка", "тесты", "клиент", "договор", "бюджет", "встреча", "отчёт", "неделя", "понедельник", "план",
    "сервер", "база", "данных", "ошибка", "исправить", "проверить", "отправить", "письмо", "согласовать",
    "макет", "дизайн", "команда", "созвон", "завтра", "сегодня", "вопрос", "ответ", "цифры", "квартал",
    "продажи", "маркетинг", "презентация", "слайды", "документ", "ссылка", "таблица", "итоги", "решение",
    "кажется", "наверное", "именно", "конечно", "примерно", "процентов", "тысяч", "минут", "часа", "это",
    "мы", "вы", "они", "я", "ты", "он", "она", "надо", "можно", "нужно", "будет", "было", "если", "что",
    "как", "где", "когда", "потом", "сейчас", "уже", "ещё", "очень", "просто", "вообще", "значит",
};
inline const char* const people[] = {"Анна", "Борис", "Вера", "Глеб", "Дарья", "Егор", "Жанна", "Илья", "Кира", "Лев"};

struct Phrase {
    double start = 0, end = 0;
    QString speaker, text;
};

// The phrases of a call of that length: alternating between "Я" (45 %) and the other side, whose
// phrases go to a named person (30 %) or to one of `others` unnamed voices.
inline std::vector<Phrase> phrases(double duration, const QStringList& names, int others, std::mt19937_64& rng) {
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](std::size_t n) { return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng)); };
    std::vector<Phrase> out;
    for (double t = uniform(0, 3); t < duration - 1;) {
        const int words = 3 + int(pick(18));
        QString text;
        for (int w = 0; w < words; ++w) {
            if (w) text += QLatin1Char(' ');
            text += QString::fromUtf8(wordList[pick(std::size(wordList))]);
        }
        text[0] = text[0].toUpper();
        text += QLatin1Char('.');
        const double end = std::min(duration, t + 0.35 * words + uniform(0, 1));
        const bool mine = uniform(0, 1) < 0.45;
        const QString speaker = mine ? QStringLiteral(u"Я")
                                     : (uniform(0, 1) < 0.3 ? names[qsizetype(pick(std::size_t(names.size())))]
                                                            : QStringLiteral(u"Собеседник %1").arg(1 + pick(std::size_t(others))));
        out.push_back({std::round(t * 100) / 100, std::round(end * 100) / 100, speaker, text});
        t = end + uniform(0.2, 3);
    }
    return out;
}

}  // namespace zelmor::bench
