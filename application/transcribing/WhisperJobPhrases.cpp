// Phrases from the helper's output: its JSON is read as bytes, since a token may hold only part
// of a character; UTF-8 is decoded only once tokens have been joined.
#include "WhisperJob.h"

#include "TranscribingLog.h"
#include "WordClass.h"
#include "ZelmorError.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

namespace zelmor {

namespace {

using nlohmann::json;

// A text decoded from the Latin-1 view back to the bytes the helper wrote.
QByteArray bytesOf(const json& value) {
    // Undoes the Latin-1 view that readResult puts over the file: the byte D0 was parsed as the
    // character U+00D0 and becomes D0 again here. Each character gives one byte.
    const QString text = QString::fromStdString(value.get<std::string>());
    QByteArray out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) out.append(char(c & 0xFF));
    return out;
}

// What is wrong with a broken out.json, for the log: the user reads the job's own sentence.
struct Broken {
    QString reason;
};

// Names the JSON type for the log line only, so that the value itself, which may be the call's
// words, stays out of it.
QString kindOf(const json& value) {
    switch (value.type()) {
    case json::value_t::object: return QStringLiteral(u"объект");
    case json::value_t::array: return QStringLiteral(u"массив");
    case json::value_t::string: return QStringLiteral(u"строка");
    case json::value_t::boolean: return QStringLiteral(u"логическое значение");
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return QStringLiteral(u"число");
    default: return QStringLiteral(u"пустое значение");
    }
}

// Accepts whole numbers only: 12.0 is a float to the parser and is refused like a string.
qint64 integer(const json& value, const char* key) {
    // An unsigned value beyond the signed range would wrap to a negative time.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
        throw Broken{
            QStringLiteral(u"ключ «%1»: ожидалось целое число, а не %2").arg(QLatin1String(key), kindOf(value))};
    return value.get<qint64>();
}

// This and the checks below return the reference they were given, so they can be nested around one
// another. The result points into the parsed document and lives only as long as it does.
const json& object(const json& value, const char* what) {
    if (!value.is_object())
        throw Broken{QStringLiteral(u"%1: ожидался объект, а не %2").arg(QLatin1String(what), kindOf(value))};
    return value;
}

const json& array(const json& value, const char* key) {
    if (!value.is_array())
        throw Broken{QStringLiteral(u"ключ «%1»: ожидался массив, а не %2").arg(QLatin1String(key), kindOf(value))};
    return value;
}

// The value must have passed object() first; on another type find() comes up empty, and the log
// would blame a missing key.
const json& member(const json& value, const char* key) {
    const auto it = value.find(key);
    if (it == value.end()) throw Broken{QStringLiteral(u"нет ключа «%1»").arg(QLatin1String(key))};
    return *it;
}

const json& string(const json& value, const char* key) {
    if (!value.is_string())
        throw Broken{QStringLiteral(u"ключ «%1»: ожидалась строка, а не %2").arg(QLatin1String(key), kindOf(value))};
    return value;
}

std::vector<WhisperJob::Segment> segmentsOf(const json& doc) {
    std::vector<WhisperJob::Segment> segments;
    for (const json& item : array(member(object(doc, "out.json"), "transcription"), "transcription")) {
        object(item, "transcription");
        const json& offsets = object(member(item, "offsets"), "offsets");
        WhisperJob::Segment s;
        // Offsets are in milliseconds: 1500 becomes 1.5 s. Token times below stay in hundredths of
        // a second.
        s.start = double(integer(member(offsets, "from"), "from")) / 1000.0;
        s.end = double(integer(member(offsets, "to"), "to")) / 1000.0;
        s.text = bytesOf(string(member(item, "text"), "text"));
        const auto tokens = item.find("tokens");
        // Tokens may be absent or null; the list then stays empty, and segmentPhrases falls back
        // to the whole segment.
        if (tokens != item.end() && !tokens->is_null()) {
            for (const json& t : array(*tokens, "tokens")) {
                object(t, "tokens");
                WhisperJob::Token token;
                token.text = bytesOf(string(member(t, "text"), "text"));
                const auto at = t.find("t_dtw");
                // A missing time is the same -1 that marks a token without one, while a time of
                // the wrong type is an error.
                token.at = at == t.end() || at->is_null() ? -1 : integer(*at, "t_dtw");
                s.tokens.push_back(std::move(token));
            }
        }
        segments.push_back(std::move(s));
    }
    return segments;
}

// A token with only part of a character decodes to the replacement character, which is neither
// letter nor number, so it gives false.
bool hasLetterOrNumber(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    for (const char32_t c : text.toUcs4())
        if (QChar::isLetterOrNumber(c)) return true;
    return false;
}

// Looks at the very last character only: a closing quote or a space after the full stop means the
// sentence does not count as ended.
bool endsSentence(const QString& text) {
    return text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('!')) || text.endsWith(QLatin1Char('?')) ||
           text.endsWith(QChar(0x2026));
}

}  // namespace

std::vector<WhisperJob::Segment> WhisperJob::readResult(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ZelmorError(QStringLiteral("Распознавание не дало результата"));
    const QByteArray raw = file.readAll();
    if (file.error() != QFileDevice::NoError) throw ZelmorError(QStringLiteral("Распознавание не дало результата"));
    // Every byte sequence is Latin-1, so no byte is lost on the way through the JSON parser.
    const QByteArray utf8 = QString::fromLatin1(raw).toUtf8();
    QString reason;
    // A good result returns from inside the try; every way past it has set a reason. parse_error
    // must be caught before its base class. Its byte position counts in the re-encoded text, where
    // each byte from 0x80 up takes two.
    try {
        return segmentsOf(json::parse(utf8.constBegin(), utf8.constEnd()));
    } catch (const json::parse_error& e) {
        // The parser's own text is English and quotes the call's words.
        reason = QStringLiteral(u"не JSON, ошибка в байте %1").arg(qulonglong(e.byte));
    } catch (const json::exception&) {
        reason = QStringLiteral(u"не читается как JSON");
    } catch (const Broken& b) {
        reason = b.reason;
    }
    // The detail goes to the log, and the caller gets one general sentence whatever was wrong.
    logLine(transcribingLog(), QStringLiteral(u"результат распознавания повреждён: ") + reason);
    throw ZelmorError(QStringLiteral(u"Распознавание дало повреждённый результат"));
}

bool WhisperJob::isHallucination(const QString& text) {
    // What the speech model says over silence and noise: stock credits and sign-offs.
    static const QString phrases[] = {
        QStringLiteral("субтитры"),
        QStringLiteral("продолжение следует"),
        QStringLiteral("редактор субтитров"),
        QStringLiteral("спасибо за просмотр"),
        QStringLiteral("thanks for watching"),
        QStringLiteral("ご視聴"),
    };
    // The text is lowered, so entries in the list must be lower case. A match anywhere counts, and
    // segmentPhrases then drops the whole segment, including other words in it.
    const QString lowered = text.toLower();
    return std::any_of(std::begin(phrases), std::end(phrases), [&](const QString& p) { return lowered.contains(p); });
}

// Works in two passes: tokens are joined into words, then words into phrases, which end at a
// sentence mark or a long pause. A segment may thus give several phrases, one, or none.
std::vector<WhisperJob::RawPhrase> WhisperJob::segmentPhrases(const QByteArray& text, const std::vector<Token>& tokens,
                                                              double start, double end) {
    const QString segmentText = QString::fromUtf8(text);
    if (isHallucination(segmentText)) return {};
    // The fallback with the segment's own times: used when there are no ordinary tokens, or as
    // soon as one of them lacks a time, even if words were already gathered.
    const std::vector<RawPhrase> whole{{start, end, segmentText}};

    struct Word {
        double start;
        double end;
        QByteArray bytes;
    };
    std::vector<Word> words;
    for (const Token& token : tokens) {
        if (token.text.startsWith("[_")) continue;  // the model's special tokens
        if (token.at < 0) return whole;             // no token times at all
        const double t = double(token.at) / 100.0;
        // A leading space starts a new word, and a token without one continues the last. " При" at
        // 100, "вет" at 130 and "." at 150 make one word from 1.0 to 1.3 s. A word of a single
        // token has equal start and end.
        if (words.empty() || token.text.startsWith(' ')) {
            words.push_back({t, t, token.text});
        } else {
            Word& last = words.back();
            last.bytes += token.text;
            // Punctuation, or a token holding only part of a character, does not move the end.
            if (hasLetterOrNumber(token.text)) last.end = t;
        }
    }
    if (words.empty()) return whole;

    std::vector<Word> phrases;
    for (Word& w : words) {
        if (!phrases.empty()) {
            Word& p = phrases.back();
            // The pause runs from the last token with a letter or number to the next word's start.
            // After an end at 1.3 s, a word at 2.4 joins the phrase and one at 2.6 opens a new
            // one.
            if (w.start - p.end <= 1.2 && !endsSentence(QString::fromUtf8(p.bytes))) {
                p.end = w.end;
                p.bytes += w.bytes;
                continue;
            }
        }
        phrases.push_back(std::move(w));
    }
    std::vector<RawPhrase> out;
    out.reserve(phrases.size());
    // Decoded only here, when split characters are whole again. The leading space of the first
    // word is still there; cleanText cuts it.
    for (const Word& p : phrases) out.push_back({p.start, p.end, QString::fromUtf8(p.bytes)});
    return out;
}

QString WhisperJob::cleanText(const QString& text) {
    // Dashes go from the front only, where they mark a line of dialogue: "— Да —" becomes "Да —".
    static const QRegularExpression edges(QStringLiteral("^[\\s—–\\-]+|\\s+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // A word said six or more times in a row, as the model loops: kept as three.
    static const QRegularExpression repeats(
        QStringLiteral("(?i)(?<!%1)(%1+)(?:[\\s,.–-]+\\1(?!%1)){5,}").arg(wordClass),
        QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.replace(edges, QString());
    // Six times "да" with commas between becomes "да-да-да", while five stay as they are. Case is
    // ignored in matching, and the first spelling is used for all three. The guards on both sides
    // keep the match from starting or ending inside a longer word.
    out.replace(repeats, QStringLiteral("\\1-\\1-\\1"));
    return out;
}

QString WhisperJob::speakerByOverlap(const std::vector<zelmor::Segment>& segments, const QString& fallback,
                                     double start, double end) {
    if (segments.empty()) return fallback;
    std::vector<QString> candidates;
    std::map<QString, double> totals;
    for (const auto& seg : segments) {
        // Zero or negative when the two stretches only touch or lie apart.
        const double overlap = std::min(seg.end, end) - std::max(start, seg.start);
        if (overlap > 0) {
            auto [it, inserted] = totals.try_emplace(seg.speaker, 0.0);
            // The map sorts by name, so this list keeps the order in which speakers first
            // overlapped; that order decides ties. For a phrase from 2 to 5 s, A at 0–3 and 4.5–5
            // and B at 3–4.5 both total 1.5 s, and A wins.
            if (inserted) candidates.push_back(seg.speaker);
            it->second += overlap;
        }
    }
    if (!candidates.empty()) {
        QString best = candidates.front();
        for (const QString& c : candidates)
            if (totals[c] > totals[best]) best = c;
        return best;
    }
    // Nothing overlaps: the nearest stretch, when it is close enough.
    const zelmor::Segment* nearest = nullptr;
    double nearestDistance = 0;
    for (const auto& seg : segments) {
        // The gap between the two: a phrase at 10–11 and a stretch at 11.5–13 are 0.5 s apart. It
        // is negative for a phrase of zero length inside a stretch, which has no overlap to count
        // and so finds its speaker here.
        const double distance = std::max(seg.start - end, start - seg.end);
        // On equal distance the speaker name that sorts first by code point wins, so the order of
        // the segments does not matter.
        if (!nearest || distance < nearestDistance ||
            (distance == nearestDistance && seg.speaker.toUcs4() < nearest->speaker.toUcs4())) {
            nearest = &seg;
            nearestDistance = distance;
        }
    }
    // The list is not empty here, so nearest is set. Beyond 1 s the stretch is too far away to
    // name the speaker.
    return nearestDistance <= 1.0 ? nearest->speaker : fallback;
}

void WhisperJob::sortPhrases(std::vector<Phrase>& phrases) {
    // The sort must be stable: phrases with the same start keep the order they came in, on which
    // the tie rule of trackLabels rests.
    std::stable_sort(phrases.begin(), phrases.end(), [](const Phrase& a, const Phrase& b) { return a.start < b.start; });
}

}  // namespace zelmor
