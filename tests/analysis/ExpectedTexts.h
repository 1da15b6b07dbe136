/*
 * Holds the Russian instructions and the JSON schemas that the analysis requests are compared
 * with. Fixed texts are constants, while those that carry participants, candidates or a question
 * are functions that join their arguments into the wording. Line breaks and spaces inside the raw
 * literals are part of the expected text, so reindenting them changes it.
 */
#pragma once

// The instructions and schemas the analysis must send, written out here on their own so that a
// changed word in the application shows up as a failing request.
#include <QString>
#include <QStringList>

namespace zelmor::test::expected {

// Reads the bytes as UTF-8, so the Cyrillic literals have to be compiled as UTF-8.
inline QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Asks for a title, a one-sentence line and a summary, the three fields that briefSchema requires.
// It keeps promises and participants' names out of the summary.
inline const QString brief = text(R"(Подведи итоги этого разговора.
title — название звонка, 2–6 слов, о главной теме, без слова «звонок» и без кавычек.
line — одно предложение до 15 слов: о чём говорили.
summary — 3–6 коротких пунктов: что всерьёз обсудили и что решили. Без мата.
Шутки, подколы и болтовню не пересказывай и не выдавай за предложения или решения.
Не пиши, кто что пообещал или сделает: для этого есть отдельный список задач. Имена участников в summary не упоминай.)");

// Built from brief during static initialisation, so it has to stay below it. The added sentence
// says that the input is short notes on the parts of one long conversation.
inline const QString multiPartBrief = brief + text("\nЭто краткие записи по частям одного длинного разговора.");

// Asks for future agreements alone, with an empty list when there are none. An unnamed deadline is
// an empty string, since taskSchema requires due in each task.
inline const QString tasks = text(R"(Выпиши договорённости на будущее: что участники прямо пообещали или попросили сделать после этого разговора (созвониться, прислать, доделать, купить, посмотреть).
Короткие обещания тоже считаются: «вечером доделаю», «скину», «куплю».
Уже сделанное, рассказы, пожелания вообще, мечты и шутки не считаются. Нет договорённостей — пустой список.
В каждой: what — что сделать, коротко и нормальным языком, начиная с глагола; due — срок, если его назвали, иначе пустая строка; quote — дословный короткий кусок реплики, откуда это видно.)");

// The list goes in after the colon and a full stop follows it directly, so the argument should not
// end with one: "A, B" gives "…без имени: A, B."
inline QString names(const QString& unnamed) {
    return text("Определи по смыслу, как зовут собеседников без имени: ") + unnamed + text(R"(.
Имя подходит, только если из разговора ясно, что оно принадлежит именно этому человеку: он представился, его так назвали и он сразу ответил, он говорит о своём.
Если человек сам произносит чьё-то имя, обычно это НЕ его имя. Не уверен — не включай этого собеседника.
names — список: speaker — подпись из расшифровки, name — имя, quote — дословная реплика, из которой это видно.)");
}

// Nothing separates history from the last sentence, so a history that is not empty has to bring
// its own line break. With an empty one, body follows after one blank line. In the answers, same
// refers back by number: a third candidate that repeats the first gets 1, and 0 means no repeat.
inline QString check(const QString& participants, const QString& history, const QString& body) {
    return text("Ниже кандидаты в задачи, у каждого показан кусок разговора. Проверь каждого. Участники: ") +
           participants + text(R"(.
action — true, если это конкретное действие, которое можно выполнить и отметить сделанным; жалоба, рассуждение, рассказ о прошлом — false.
agreed — true, если кто-то прямо пообещал это сделать, согласился на просьбу или ему это поручили; просто мысль вслух или «было бы неплохо» — false.
joke — true, если это сказано в шутку или с иронией.
cancelled — true, если позже в этом же куске передумали или отказались («не, забей», «не надо», «не вижу смысла»).
how — «сам»: человек сам говорит, что сделает («я куплю», «посмотрю»); «просят»: один просит или назначает другого («Гелан, назначь встречу»); «неясно»: непонятно, кто делает.
asked — если how «просят», кого просят: подпись из списка участников; иначе пустая строка.
same — номер более раннего кандидата, если это то же самое дело другими словами, иначе 0.
Ответь по каждому номеру.)") +
           history + text("\n\n") + body;
}

// Says in Russian that only the pieces below are given.
inline const QString checkTranscript = text("(только куски ниже)");

// The question comes last, with nothing added after it. The space that ends the first literal
// keeps two words apart where the literals join.
inline QString question(const QString& q) {
    return text("Ответь на вопрос владельца записи в 1–4 предложениях, только по расшифровке. Если в разговоре этого "
                "нет, так и скажи. Вопрос: ") +
           q;
}
inline QString questionMerge(const QString& q) { return text("Собери из ответов по частям один ответ на вопрос: ") + q; }

// The limit of 8 summary items is looser than the 3–6 points that brief asks for.
inline const QString briefSchema = text(
    R"({"type": "object", "required": ["title", "line", "summary"], "properties": {"title": {"type": "string"}, "line": {"type": "string"}, "summary": {"type": "array", "items": {"type": "string"}, "maxItems": 8}}})");
// Allows at most 12 tasks, a limit that the instruction's wording does not mention.
inline const QString taskSchema = text(
    R"({"type": "object", "required": ["tasks"], "properties": {"tasks": {"type": "array", "items": {"type": "object", "properties": {"what": {"type": "string"}, "due": {"type": "string"}, "quote": {"type": "string"}}, "required": ["what", "due", "quote"]}, "maxItems": 12}}})");
inline const QString nameSchema = text(
    R"({"type": "object", "required": ["names"], "properties": {"names": {"type": "array", "items": {"type": "object", "properties": {"speaker": {"type": "string"}, "name": {"type": "string"}, "quote": {"type": "string"}}, "required": ["speaker", "name", "quote"]}, "maxItems": 8}}})");
// The three values of how have to match the words quoted in check(). asked and same are required
// too, so "nobody" and "no repeat" are sent as an empty string and 0.
inline const QString checkSchema = text(
    R"({"type": "object", "required": ["checks"], "properties": {"checks": {"type": "array", "maxItems": 30, "items": {"type": "object", "required": ["n", "action", "agreed", "joke", "cancelled", "how", "asked", "same"], "properties": {"n": {"type": "integer"}, "action": {"type": "boolean"}, "agreed": {"type": "boolean"}, "joke": {"type": "boolean"}, "cancelled": {"type": "boolean"}, "how": {"type": "string", "enum": ["сам", "просят", "неясно"]}, "asked": {"type": "string"}, "same": {"type": "integer"}}}}}})");
// A single text field, with no list and no quote.
inline const QString answerSchema =
    text(R"({"type": "object", "required": ["answer"], "properties": {"answer": {"type": "string"}}})");

}  // namespace zelmor::test::expected
