// transcript.json is by far the largest file a listing reads, and every listing reads all of them:
// it is decoded with simdjson's on-demand parser, which takes the phrases straight out of the
// bytes. What it accepts is exactly what a full JSON parse followed by the checks of a phrase
// accepts: anything the file holds besides the phrases is still read whole and checked (the
// on-demand parser alone would skip over it), and of a key given twice the last one counts.
#include "TranscriptFile.h"

#include "LibraryFiles.h"
#include "OutsideText.h"

#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace zelmor {

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

// A document's number as a full parse reads it, where the two could differ: "-0" is an integer
// there, so a plain zero.
error_code number(od::value& v, double& out) {
    if (const error_code e = v.get_double().get(out)) return e;
    if (out == 0) {
        const std::string_view token = v.raw_json_token();
        if (token.find_first_of(".eE") == std::string_view::npos) out = 0;
    }
    return SUCCESS;
}

// The key of a field: its bytes in the file unless it holds an escape, which needs unescaping.
error_code keyOf(od::field& f, std::string_view& key) {
    const char* raw = f.key().raw();
    const char* p = raw;
    while (*p != '"' && *p != '\\') ++p;
    if (*p == '"') {
        key = std::string_view(raw, size_t(p - raw));
        return SUCCESS;
    }
    return f.unescaped_key().get(key);
}

// Nesting deeper than this makes a file no transcript, in every build: the on-demand parser
// follows depth only with its development checks (which stop the process beyond its maximum),
// so the limit is kept here, well inside that maximum.
constexpr int32_t nestingLimit = 512;
static_assert(size_t(nestingLimit) < simdjson::DEFAULT_MAX_DEPTH);

// Reads a value whole and checks it, without building anything, up to the nesting limit.
class Checker {
public:
    error_code check(od::value v) {
        if (const error_code e = enter(v)) return e;
        while (!open_.empty()) {
            Open& top = open_.back();
            od::value child;
            if (top.isObject) {
                if (top.taken) ++top.field;
                top.taken = true;
                if (!(top.field != top.fieldEnd)) {
                    open_.pop_back();
                    continue;
                }
                od::field f;
                if (const error_code e = (*top.field).get(f)) return e;
                std::string_view key;
                if (const error_code e = f.unescaped_key().get(key)) return e;
                child = f.value();
            } else {
                if (top.taken) ++top.element;
                top.taken = true;
                if (!(top.element != top.elementEnd)) {
                    open_.pop_back();
                    continue;
                }
                if (const error_code e = (*top.element).get(child)) return e;
            }
            if (const error_code e = enter(child)) return e;
        }
        return SUCCESS;
    }

private:
    struct Open {
        bool isObject = false;
        bool taken = false;  // the current child was read: step past it first
        od::object_iterator field, fieldEnd;
        od::array_iterator element, elementEnd;
    };

    // A scalar is read here; a container is opened for the loop above.
    error_code enter(od::value& v) {
        od::json_type type;
        if (const error_code e = v.type().get(type)) return e;
        if ((type == od::json_type::object || type == od::json_type::array) && v.current_depth() >= nestingLimit)
            return simdjson::DEPTH_ERROR;
        switch (type) {
        case od::json_type::object: {
            od::object o;
            Open open{true};
            if (const error_code e = v.get_object().get(o)) return e;
            if (const error_code e = o.begin().get(open.field)) return e;
            if (const error_code e = o.end().get(open.fieldEnd)) return e;
            open_.push_back(open);
            return SUCCESS;
        }
        case od::json_type::array: {
            od::array a;
            Open open{false};
            if (const error_code e = v.get_array().get(a)) return e;
            if (const error_code e = a.begin().get(open.element)) return e;
            if (const error_code e = a.end().get(open.elementEnd)) return e;
            open_.push_back(open);
            return SUCCESS;
        }
        case od::json_type::number: {
            double d;
            return v.get_double().get(d);
        }
        case od::json_type::string: {
            std::string_view s;
            return v.get_string().get(s);
        }
        case od::json_type::boolean: {
            bool b;
            return v.get_bool().get(b);
        }
        case od::json_type::null: {
            bool isNull = false;
            if (const error_code e = v.is_null().get(isNull)) return e;
            return isNull ? SUCCESS : simdjson::N_ATOM_ERROR;
        }
        }
        return simdjson::INCORRECT_TYPE;
    }

    std::vector<Open> open_;
};

// `found`: the value is a phrase, written to `out`.
error_code readPhrase(od::value& v, Checker& checker, TranscriptFile::PhraseView& out, bool& found) {
    found = false;
    od::json_type type;
    if (const error_code e = v.type().get(type)) return e;
    if (type != od::json_type::object) return checker.check(v);
    od::object object;
    if (const error_code e = v.get_object().get(object)) return e;
    // Each key as its last occurrence left it, unset when that was of another JSON type. The
    // texts are unescaped into the parser's buffer, where they stay until its next document.
    // (Flags rather than optionals: clearing and copying those cost the decoder a tenth of its time.)
    enum : unsigned { hasStart = 1, hasEnd = 2, hasSpeaker = 4, hasText = 8 };
    unsigned has = 0;
    for (auto member : object) {
        od::field f;
        if (const error_code e = std::move(member).get(f)) return e;
        std::string_view key;
        if (const error_code e = keyOf(f, key)) return e;
        od::value value = f.value();
        const unsigned slot = key == "start" ? hasStart : key == "end" ? hasEnd : key == "speaker" ? hasSpeaker : key == "text" ? hasText : 0u;
        if (!slot) {
            if (const error_code e = checker.check(value)) return e;
            continue;
        }
        has &= ~slot;
        od::json_type valueType;
        if (const error_code e = value.type().get(valueType)) return e;
        const bool isNumber = slot == hasStart || slot == hasEnd;
        if (valueType != (isNumber ? od::json_type::number : od::json_type::string)) {
            if (const error_code e = checker.check(value)) return e;
            continue;
        }
        if (isNumber) {
            if (const error_code e = number(value, slot == hasStart ? out.start : out.end)) return e;
        } else {
            if (const error_code e = value.get_string().get(slot == hasSpeaker ? out.speaker : out.text)) return e;
        }
        has |= slot;
    }
    found = has == (hasStart | hasEnd | hasSpeaker | hasText);
    return SUCCESS;
}

// The phrases of one "segments" value into `out`; `whole` is false when it is no list of phrases.
error_code readSegments(od::value& v, Checker& checker, std::vector<TranscriptFile::PhraseView>& out, bool& whole) {
    out.clear();
    whole = false;
    od::json_type type;
    if (const error_code e = v.type().get(type)) return e;
    if (type != od::json_type::array) return checker.check(v);
    od::array array;
    if (const error_code e = v.get_array().get(array)) return e;
    whole = true;
    for (auto element : array) {
        od::value item;
        if (const error_code e = std::move(element).get(item)) return e;
        if (!whole) {  // the rest is read only to check that the file is JSON
            if (const error_code e = checker.check(item)) return e;
            continue;
        }
        // Read in place: copying a phrase in cost more than reading it.
        bool found = false;
        if (const error_code e = readPhrase(item, checker, out.emplace_back(), found)) return e;
        if (!found) {
            out.pop_back();
            whole = false;
        }
    }
    if (!whole) out.clear();
    return SUCCESS;
}

// The phrases of a document into `phrases`; false when it is no transcript.
bool decodeDocument(od::document& doc, std::vector<TranscriptFile::PhraseView>& phrases) {
    Checker checker;
    od::json_type type;
    if (doc.type().get(type) || type != od::json_type::object) return false;
    od::object root;
    if (doc.get_object().get(root)) return false;
    bool seen = false;
    bool whole = false;
    for (auto member : root) {
        od::field f;
        if (std::move(member).get(f)) return false;
        std::string_view key;
        if (keyOf(f, key)) return false;
        od::value value = f.value();
        if (key == "segments") {
            seen = true;
            if (readSegments(value, checker, phrases, whole)) return false;
        } else if (checker.check(value)) {
            return false;
        }
    }
    // Nothing may follow the object; an iterator that gave up has no place left at all.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return false;
    return seen && whole;
}

// A parser keeps its buffers for the next file; one per thread, as listings read calls side by
// side. A file far larger than a transcript gets a parser of its own, so its memory goes with it.
constexpr size_t keptCapacity = 16 * 1024 * 1024;

}  // namespace

bool TranscriptFile::decodeViews(const QByteArray& bytes, const std::function<void(const std::vector<PhraseView>&)>& use) {
    // A byte-order mark before the JSON text is passed over, as a full parse does.
    const size_t skip = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const char* data = bytes.constData() + skip;
    const size_t size = size_t(bytes.size()) - skip;
    const size_t capacity = size_t(bytes.capacity()) - skip;
    thread_local od::parser kept;
    std::unique_ptr<od::parser> own;
    od::parser* parser = &kept;
    if (size > keptCapacity) {
        own = std::make_unique<od::parser>();
        parser = own.get();
    }
    // The parser reads past the end in whole blocks: the bytes are used in place when their buffer
    // has the room, as a file read by the library's reader has.
    simdjson::padded_string copy;
    od::document doc;
    simdjson::error_code error;
    if (capacity >= size + simdjson::SIMDJSON_PADDING) {
        error = parser->iterate(data, size, capacity).get(doc);
    } else {
        copy = simdjson::padded_string(data, size);
        error = parser->iterate(copy).get(doc);
    }
    if (error) return false;
    // The phrases' room is kept too, like the parser's; a file far larger than most gives it back.
    thread_local std::vector<PhraseView> keptPhrases;
    std::vector<PhraseView> ownPhrases;
    std::vector<PhraseView>& phrases = own ? ownPhrases : keptPhrases;
    const bool decoded = decodeDocument(doc, phrases);
    if (decoded) use(phrases);
    phrases.clear();
    return decoded;
}

QString TranscriptFile::label(const QString& speaker) { return cleanText(speaker, Lines::one); }

QString TranscriptFile::phraseText(const QString& text) { return boundedText(cleanText(text), bounds::phrase); }

std::optional<TranscriptFile> TranscriptFile::decode(const QByteArray& bytes) {
    TranscriptFile out;
    const bool decoded = decodeViews(bytes, [&](const std::vector<PhraseView>& phrases) {
        out.segments.reserve(phrases.size());
        for (const PhraseView& p : phrases)
            out.segments.push_back(Phrase{p.start, p.end, TranscriptFile::label(library::utf16(p.speaker)),
                                          TranscriptFile::phraseText(library::utf16(p.text))});
    });
    if (!decoded) return std::nullopt;
    return out;
}

}  // namespace zelmor
