#include "StrictJson.h"

#include "TextHelpers.h"
#include "ZelmorError.h"

#include <cmath>
#include <limits>

namespace zelmor::strict {

namespace {

[[noreturn]] void refuse(const QString& why) {
    throw ZelmorError(QStringLiteral(u"Ответ языковой модели не читается: ") + why);
}

[[noreturn]] void wrongType(const char* key) {
    refuse(QStringLiteral(u"у ключа «%1» значение не того типа.").arg(QString::fromUtf8(key)));
}

}  // namespace

nlohmann::json parse(const QByteArray& bytes) {
    // The parser refuses invalid UTF-8 inside strings as well.
    nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) refuse(QStringLiteral(u"это не JSON."));
    return value;
}

const nlohmann::json& object(const nlohmann::json& value) {
    if (!value.is_object()) refuse(QStringLiteral(u"ожидался объект."));
    return value;
}

const nlohmann::json& member(const nlohmann::json& obj, const char* key) {
    const auto it = object(obj).find(key);
    if (it == obj.end()) refuse(QStringLiteral(u"нет ключа «%1».").arg(QString::fromUtf8(key)));
    return *it;
}

namespace {

QString textOf(const nlohmann::json& v, const char* key) {
    if (!v.is_string()) wrongType(key);
    return QString::fromStdString(v.get_ref<const std::string&>());
}

// A reply's text as it may enter: cleaned (one that is one line has its breaks as spaces), and
// one past its bound cut after its last whole word that leaves room for the mark of the cut.
QString replyText(const QString& text, qsizetype bound, Lines lines) {
    QString clean = cleanText(text, lines);
    if (lines == Lines::one) clean = oneLineText(clean);
    if (withinBound(clean, bound)) return clean;
    const QString mark = QStringLiteral(u"…");
    QString cut = boundedText(clean, bound - 1);
    // Inside a word: back to the blank before it, unless the word is all there is.
    if (cut.size() < clean.size() && !clean.at(cut.size()).isSpace()) {
        qsizetype blank = cut.size();
        while (blank > 0 && !cut.at(blank - 1).isSpace()) --blank;
        if (blank > 0) cut.truncate(blank);
    }
    while (!cut.isEmpty() && (cut.back().isSpace() || cut.back().isPunct())) cut.chop(1);
    return cut + mark;
}

}  // namespace

QString string(const nlohmann::json& obj, const char* key, qsizetype bound, Lines lines) {
    return replyText(textOf(member(obj, key), key), bound, lines);
}

QString jsonText(const nlohmann::json& obj, const char* key) {
    return cleanText(textOf(member(obj, key), key), Lines::many);
}

bool boolean(const nlohmann::json& obj, const char* key) {
    const auto& v = member(obj, key);
    if (!v.is_boolean()) wrongType(key);
    return v.get<bool>();
}

qint64 integer(const nlohmann::json& obj, const char* key) {
    const auto& v = member(obj, key);
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max())) wrongType(key);
        return qint64(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        // 3.0 is a whole number written with a fraction; 3.5 is not a whole number.
        const double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18) wrongType(key);
        return qint64(d);
    }
    wrongType(key);
}

const nlohmann::json& array(const nlohmann::json& obj, const char* key) {
    const auto& v = member(obj, key);
    if (!v.is_array()) wrongType(key);
    return v;
}

QStringList strings(const nlohmann::json& obj, const char* key, qsizetype count, qsizetype bound) {
    QStringList out;
    for (const auto& v : array(obj, key)) {
        const QString text = textOf(v, key);  // every entry is checked, also those past the count
        if (out.size() < count) out.append(replyText(text, bound, Lines::one));
    }
    return out;
}

}  // namespace zelmor::strict
