/*
 * Keeps proposed names for unnamed speakers in a JSON file of the call folder and picks those fit
 * to show. Hints are stored as given: visible() runs validate() on them against the current turns
 * at each call, then drops the dismissed ones by id(). Quote and transcript both pass through
 * normalizedText(), so case and punctuation do not hinder a match. Saving throws on failure, while
 * reading gives nullopt.
 */
#include "NameHints.h"

#include "AtomicFile.h"
#include "Graphemes.h"
#include "Json.h"
#include "JsonCodec.h"
#include "RegularFile.h"
#include "SpeakersError.h"
#include "SpeakersKit.h"

#include <QDir>
#include <QSet>
#include <cerrno>
#include <system_error>

namespace zelmor {

namespace {

// Labels that start with this belong to unnamed voices, as in "Собеседник 1"; any other speaker
// label counts as a name already in use.
const QString otherSide = QStringLiteral(u"Собеседник");

bool isWordPart(char32_t c) {
    // Combining marks stay with their letter, as in a decomposed "й".
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

}  // namespace

QString NameHint::id() const { return speaker + QStringLiteral(u"→") + name; }

nlohmann::ordered_json NameHint::toJson() const {
    nlohmann::ordered_json out;
    out["speaker"] = speaker.toStdString();
    out["name"] = name.toStdString();
    out["quote"] = quote.toStdString();
    return out;
}

NameHint NameHint::fromJson(const nlohmann::json& value) {
    return NameHint{codec::toString(codec::member(value, "speaker")), codec::toString(codec::member(value, "name")),
                    codec::toString(codec::member(value, "quote"))};
}

nlohmann::ordered_json NameHints::toJson() const {
    nlohmann::ordered_json out;
    out["hints"] = nlohmann::ordered_json::array();
    for (const NameHint& h : hints) out["hints"].push_back(h.toJson());
    out["dismissed"] = nlohmann::ordered_json::array();
    for (const QString& d : dismissed) out["dismissed"].push_back(d.toStdString());
    return out;
}

NameHints NameHints::fromJson(const nlohmann::json& value) {
    NameHints out;
    for (const auto& h : codec::requireArray(codec::member(value, "hints"))) out.hints.push_back(NameHint::fromJson(h));
    for (const auto& d : codec::requireArray(codec::member(value, "dismissed"))) out.dismissed.append(codec::toString(d));
    return out;
}

void NameHints::save(const QString& callFolder) const {
    const QString path = QDir(callFolder).filePath(QLatin1String(fileName));
    const std::string text = json::dump(toJson(), json::prettyUnescaped);
    // The same bound as in tryRead(), so a file too large to be read back is never written.
    if (qint64(text.size()) > fileBound) throw SpeakersKit::tooLargeToWrite(path);
    // Cleared so that a stale code from an earlier call is not reported; a failure that sets no
    // errno becomes EIO.
    errno = 0;
    if (!writeFileAtomically(path, QByteArray::fromStdString(text))) {
        const int code = errno ? errno : EIO;
        throw std::system_error(code, std::generic_category(), "Не удалось записать " + path.toStdString());
    }
}

std::optional<NameHints> NameHints::tryRead(const QString& callFolder) {
    const std::optional<QByteArray> bytes = readRegularFile(QDir(callFolder).filePath(QLatin1String(fileName)), fileBound);
    if (!bytes) return std::nullopt;
    const nlohmann::json value = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    try {
        return fromJson(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString NameHints::normalizedText(const QString& text) {
    // Lowering comes first, so that "Ё" becomes "е" too.
    const QString lower = text.toLower().replace(QStringLiteral(u"ё"), QStringLiteral(u"е"));
    QStringList words;
    QString word;
    // Whole code points, since a letter outside the basic plane takes two QChars. "Ёлка, да - 5%"
    // gives "елка да 5".
    for (const char32_t c : lower.toUcs4()) {
        if (isWordPart(c)) {
            word += QString::fromUcs4(&c, 1);
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    // Text that ends in a letter or digit has no separator to close its last word.
    if (!word.isEmpty()) words.append(word);
    return words.join(u' ');
}

std::vector<NameHint> NameHints::validate(const std::vector<NameHint>& hints, const std::vector<Said>& turns) {
    if (turns.empty()) return {};
    QSet<QString> speakers;
    QStringList texts;
    for (const Said& t : turns) {
        speakers.insert(t.speaker);
        texts.append(t.text);
    }
    // The turns are joined, so a quote may run from one turn into the next.
    const QString transcript = normalizedText(texts.join(u' '));
    QSet<QString> taken;
    for (const QString& s : speakers)
        if (!s.startsWith(otherSide)) taken.insert(s.toLower());
    // Filled only when a hint is accepted: a rejected hint leaves its speaker open to a later one.
    QSet<QString> hinted;

    std::vector<NameHint> out;
    for (const NameHint& hint : hints) {
        if (!speakers.contains(hint.speaker)) continue;
        if (!hint.speaker.startsWith(otherSide)) continue;
        // Short unknown speech of different people may gather under this label, so no single name
        // fits it.
        if (hint.speaker == SpeakersKit::unsureSpeaker) continue;
        if (hinted.contains(hint.speaker)) continue;
        const QString name = hint.name.trimmed();
        const qsizetype length = graphemeCount(name);
        if (length < 2 || length > 40) continue;
        if (name.startsWith(otherSide)) continue;
        try {
            SpeakersKit::checkName(name);
        } catch (const SpeakersError&) {
            continue;
        }
        const QString quote = normalizedText(hint.quote);
        // Counted after normalizing, so punctuation adds nothing: "Да, я!" becomes "да я", 4
        // graphemes, and is refused.
        if (graphemeCount(quote) < 6) continue;
        if (!transcript.contains(quote)) continue;
        const QString lowered = name.toLower();
        if (taken.contains(lowered)) continue;
        out.push_back(NameHint{hint.speaker, name, hint.quote});
        // Two voices cannot get the same name, in whatever case: the earlier hint keeps it.
        taken.insert(lowered);
        hinted.insert(hint.speaker);
    }
    return out;
}

std::vector<NameHint> NameHints::visible(const std::vector<Said>& turns) const {
    std::vector<NameHint> out;
    // Ids are compared after validation, with the name trimmed. A dismissed hint has by then
    // claimed its speaker and name, so a later hint for either stays hidden.
    for (NameHint& h : validate(hints, turns))
        if (!dismissed.contains(h.id())) out.push_back(std::move(h));
    return out;
}

}  // namespace zelmor
