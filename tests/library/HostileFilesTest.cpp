// Damaged and hostile files (wrong types, huge numbers, invalid UTF-8, deep nesting, huge texts)
// in every file the call library and the speaker module read. Readers must never crash: damage
// reads as a missing file (or, in meta.json, a value of the wrong type as a missing key), while
// the edits that need a file report it.

#include "CallLibrary.h"
#include "CallRecord.h"
#include "LibraryFiles.h"
#include "LibraryFixture.h"
#include "NameHints.h"
#include "SpeakersKit.h"
#include "ZelmorError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelmor;
using zelmor::test::errorOf;
using zelmor::test::LibraryTest;
using zelmor::test::readFile;
using zelmor::test::writeFile;
using Json = nlohmann::ordered_json;

namespace {

const QString callName = QStringLiteral("2024-03-05_10-00-00");
const std::string header = "# Звонок 2024-03-05_10-00-00\n\n";

// The brackets are balanced, so the text is valid JSON and only its depth is extreme: deepArray(2)
// gives "[[]]".
std::string deepArray(int levels) { return std::string(size_t(levels), '[') + std::string(size_t(levels), ']'); }
// The innermost object is empty and comes on top of the count: deepObject(1) gives {"a":{}}.
std::string deepObject(int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += "{\"a\":";
    return out + "{}" + std::string(size_t(levels), '}');
}
std::string bigString() { return '"' + std::string(20 << 20, 'z') + '"'; }

// One file the readers read, with a well-formed content that every reader makes something of.
struct FileForm {
    // Serves both as the file's name on disk and as the test parameter that selects this form.
    std::string name;
    bool inRoot = false;
    bool isPrivate = false;  // read with SpeakersKit::loadPrivate, which reports damage
    bool lenient = false;    // meta.json: a value of the wrong type is a missing key
    Json base;
    // Matched by member name at any depth, not by path, so one entry covers that key in every
    // element of a list.
    std::set<std::string> optionalKeys;  // a null reads as absent
    std::string bigAt;                   // where a 20 MB text goes
    std::string reader;                  // the observation that shows the file was read
};

// The table is built once and shared. The walk over a form keeps pointers into its base, which
// therefore must not change while cases are built.
const std::vector<FileForm>& forms() {
    static const std::vector<FileForm> all = {
        {"meta.json", false, false, true,
         Json::parse(R"j({"started_at":"2024-03-05T10:00:00+03:00","duration_sec":61.5,
             "tracks":{"me":"me.m4a (микрофон)","them":"them.m4a (звук системы)"},"me_offset_sec":0.25,
             "them_offset_sec":0.5,"recovered":false,"title":"Планёрка/итоги","app":"Телемост",
             "calendarEventId":"ev-1","attendees":["Анна"],"calendarSeries":["s1"],"titleByUser":true,
             "summary":"Договорились"})j"),
         {}, "/title", "record"},
        {"transcript.json", false, false, false,
         Json::parse(R"({"segments":[{"start":0,"end":2.5,"speaker":"Я","text":"Привет, меня зовут Олег"},
             {"start":3,"end":6,"speaker":"Собеседник 1","text":"А я Анна Петрова"}]})"),
         {}, "/segments/1/text", "transcript"},
        {"summary.json", false, false, false,
         Json::parse(R"({"title":"Итоги","line":"Коротко","summary":["пункт"],
             "tasks":[{"who":"Я","what":"Прислать отчёт","due":"завтра","quote":"пришлю отчёт","at":2.5,
                       "said":"Я","confidence":0.9,"manual":true}],
             "maybe":[{"who":"Анна","what":"Позвонить","due":"","quote":"позвоню","at":4}],"removed":[1.5]})"),
         {"maybe", "removed", "said", "confidence", "manual"}, "/tasks/0/quote", "summary"},
        {"names.json", false, false, false,
         Json::parse(R"({"hints":[{"speaker":"Собеседник 1","name":"Анна","quote":"А я Анна Петрова"}],
             "dismissed":["Собеседник 1→Пётр"]})"),
         {}, "/hints/0/quote", "names"},
        {"speakers.json", false, true, false,
         Json::parse(R"({"segments":[{"start":3,"end":6,"speaker":"Собеседник 1"}],
             "speakers":{"Собеседник 1":{"embedding":[0.6,0.8],"seconds":3,"known":false,"guess":"Анна"}}})"),
         {"guess"}, "/segments/0/speaker", "speakers.json"},
        {"voices.json", true, true, false,
         Json::parse(R"({"Анна":{"embedding":[0.6,0.8],"seconds":30,"known":true,"guess":"Аня"}})"), {"guess"},
         "/Анна/guess", "voices.json"},
        {"task-edits.json", true, true, false, Json::parse(R"([{"quote":"пришлю отчёт","task":true}])"), {},
         "/0/quote", "task-edits.json"},
    };
    return all;
}

const std::string baseMarkdown = header + "**[00:00] Я:** Привет\n\n**[00:07] Собеседник 1:** Здравствуйте\n";

QString folderPath() { return QDir(LibraryTest::root()).filePath(callName); }
// The two names repeat what the forms mark as lying in the root, so a new root file has to be
// added in both places.
QString pathOf(const std::string& file) {
    const bool inRoot = file == "voices.json" || file == "task-edits.json";
    return QDir(inRoot ? LibraryTest::root() : folderPath()).filePath(QString::fromStdString(file));
}

// Every file of the call and the root; a file mapped to nullopt is left out.
using Files = std::map<std::string, std::optional<std::string>>;

// The whole set for one call in a readable state. Tests replace one entry and leave the others, so
// a difference can be traced to that single file.
Files baseFiles() {
    Files files;
    for (const FileForm& f : forms()) files[f.name] = f.base.dump(2);
    files["transcript.md"] = baseMarkdown;
    return files;
}

void writeAll(const Files& files) {
    QDir().mkpath(folderPath());
    for (const auto& [name, content] : files) {
        // The old entry is removed before writing because it may be a link or a FIFO: writing
        // through it would change another file or wait for a reader. A file missing from the map
        // is not touched at all, while one mapped to nullopt is gone afterwards.
        QFile::remove(pathOf(name));
        if (content) writeFile(pathOf(name), QByteArray::fromStdString(*content));
    }
}

// --- What every reader makes of the files, as comparable texts. ---

QString describe(const std::optional<CallRecord>& r) {
    if (!r) return "none";
    // Numbers are written with 17 digits, enough to tell any two doubles apart. The damage flag
    // has to stay the last field, since the tests look for " / damaged" at the end of the text.
    return QStringList{r->date.toString(Qt::ISODate), r->title, r->app.value_or("<no app>"),
                       QString::number(r->duration, 'g', 17), r->speakers.join('|'), r->hasTranscript ? "md" : "no md",
                       r->searchText, r->summary.value_or("<no summary>"), r->isEmpty ? "empty" : "kept",
                       r->damaged ? "damaged" : "whole"}
        .join(" / ");
}

QString describe(const std::vector<Turn>& turns) {
    QStringList out;
    for (const Turn& t : turns)
        out << QStringLiteral("%1 %2-%3 %4: %5").arg(t.id).arg(t.start, 0, 'g', 17).arg(t.end, 0, 'g', 17).arg(t.speaker, t.text);
    return out.join('\n');
}

// Keeps three outcomes apart: no file gives "none", reported damage gives its message with a
// prefix, and a readable file gives its decoded value encoded again. Other exceptions pass through
// and fail the test.
template <typename T>
QString privateFile(const std::string& name) {
    try {
        const std::optional<T> value = SpeakersKit::loadPrivate<T>(pathOf(name));
        return value ? QString::fromStdString(codec::encode(*value).dump()) : QStringLiteral("none");
    } catch (const SpeakersError& e) {
        return "damaged: " + e.message;
    }
}

using Observation = std::map<std::string, QString>;

// Runs the readers over whatever is on disk and turns each result into text, so two states of the
// files can be compared without knowing the right values. Private files are stored under their own
// file names, which the damage check relies on to replace an entry.
Observation observe() {
    const QString folder = folderPath();
    Observation o;
    o["record"] = describe(CallRecord::read(folder));
    // The list is kept because the expected names further down are worked out from these same
    // calls.
    const std::vector<CallRecord> calls = CallLibrary::all();
    QStringList listed;
    for (const CallRecord& c : calls) listed << describe(c);
    o["all"] = listed.join('\n');
    o["turns"] = describe(CallLibrary::turns(folder));
    QStringList guesses;
    for (const auto& [label, g] : CallLibrary::guesses(folder, {QStringLiteral(u"Я"), QStringLiteral(u"Собеседник"), QStringLiteral(u"Собеседник 1")}))
        guesses << label + '=' + g.voice + '/' + g.name;
    o["guesses"] = guesses.join(',');
    o["voiceNames"] = CallLibrary::voiceNames().join(',');
    QStringList expected = CallLibrary::expectedNames({"s1"}, calls).values();
    // Sorted so that the order in which the names are handed out cannot make two equal results
    // differ.
    expected.sort();
    o["expectedNames"] = expected.join(',');
    const std::optional<TranscriptFile> transcript = TranscriptFile::tryRead(folder);
    o["transcript"] = transcript ? QString::fromUtf8(transcript->encoded()) : "none";
    const std::optional<CallSummary> summary = CallSummary::tryRead(folder);
    o["summary"] = summary ? QString::fromUtf8(summary->encoded()) : "none";
    const std::optional<NameHints> names = NameHints::tryRead(folder);
    o["names"] = names ? QString::fromStdString(names->toJson().dump()) : "none";
    o["speakers.json"] = privateFile<Report>("speakers.json");
    o["voices.json"] = privateFile<VoiceLibrary>("voices.json");
    o["task-edits.json"] = privateFile<std::vector<CallLibrary::Edit>>("task-edits.json");
    return o;
}

// Goes through all entries, so damage to one file that changes what another reader gives is
// noticed too. Output is cut to 300 characters because some of the texts are 20 MB long.
void expectSame(const Observation& got, const Observation& want) {
    for (const auto& [key, value] : want) {
        const QString& g = got.at(key);
        if (g != value)
            ADD_FAILURE() << key << " reads as\n  " << g.left(300).toStdString() << "\ninstead of\n  "
                          << value.left(300).toStdString();
    }
}

// --- The hostile contents of one file and what each must read as. ---

struct Case {
    // Goes into the trace of a failed check, as the only hint at which of the many contents was on
    // disk.
    std::string what;
    std::optional<std::string> content;  // the hostile bytes
    // Refused: beyond the file's bound, it reads as missing and its call is listed as damaged.
    // Listed: a meta.json or transcript.json that does not read: every other reader makes of it
    // what it makes of no file, and the call is listed as damaged.
    enum { Like, Read, Turns, Refused, Listed } expect = Like;
    // Stating the expectation as another file content spares writing down what each reader should
    // return: the test writes this content, reads it in the same way and compares.
    std::optional<std::string> like;  // Like: reads exactly as this content would (nullopt: no file)
    bool damaged = false;             // Like, private files: loadPrivate reports the file as damaged
    int turns = 0;                    // Turns (transcript.md): this many turns
};

// One place in a JSON tree where hostile content can be put. The value is a pointer into the tree
// that was walked and lives no longer than that tree.
struct Node {
    std::string pointer;
    const Json* value;
    std::string key;  // the member name, empty for array elements and the root
    int depth;
};

// Lists the root first and each container before its members, giving places such as
// "/segments/0/start". Names are joined as they are, so keys in the base contents must not contain
// "/" or "~", which JSON Pointer would need escaped.
void walk(const Json& v, const std::string& pointer, const std::string& key, int depth, std::vector<Node>& out) {
    out.push_back({pointer, &v, key, depth});
    if (v.is_object())
        for (auto it = v.begin(); it != v.end(); ++it) walk(*it, pointer + '/' + it.key(), it.key(), depth + 1, out);
    if (v.is_array())
        for (size_t i = 0; i < v.size(); ++i) walk(v[i], pointer + '/' + std::to_string(i), {}, depth + 1, out);
}

// The base with the node at `pointer` written as `raw` JSON text (or any bytes).
std::string withRaw(const Json& base, const std::string& pointer, const std::string& raw) {
    // An empty pointer stands for the whole file, so the raw text becomes the entire content.
    if (pointer.empty()) return raw;
    Json copy = base;
    // The JSON library cannot hold text such as NaN or broken UTF-8 as a value. A marker string is
    // therefore stored first and then swapped, quotes included, in the finished text. The marker
    // must not occur in any base, because only its first occurrence is replaced.
    copy[Json::json_pointer(pointer)] = "@@hostile@@";
    std::string text = copy.dump(2);
    const std::string mark = "\"@@hostile@@\"";
    return text.replace(text.find(mark), mark.size(), raw);
}

// Gives the content that a dropped value should read like. Removing the root means no file, and
// removing a list element moves the later ones up: without "/attendees/0" the list in meta.json is
// empty.
std::optional<std::string> without(const Json& base, const std::string& pointer) {
    if (pointer.empty()) return std::nullopt;
    Json copy = base;
    const Json::json_pointer at(pointer);
    Json& parent = copy[at.parent_pointer()];
    if (parent.is_object()) parent.erase(at.back());
    else parent.erase(std::stoul(at.back()));
    return copy.dump(2);
}

std::string withValue(const Json& base, const std::string& pointer, const Json& value) {
    if (pointer.empty()) return value.dump(2);
    Json copy = base;
    copy[Json::json_pointer(pointer)] = value;
    return copy.dump(2);
}

// Puts each kind of hostile value at the places of the base where it applies and notes what the
// result should read like. Cases are first written as if the file were private and strictly read,
// and the loop at the end adjusts them to the form at hand.
std::vector<Case> casesFor(const FileForm& f) {
    std::vector<Case> cases;
    // Expects the same as with no file, plus a report of damage. That second part is taken back
    // below for files that are not read with loadPrivate.
    const auto damagedFile = [&](std::string what, std::string content) {
        cases.push_back({std::move(what), std::move(content), Case::Like, std::nullopt, true});
    };
    std::vector<Node> nodes;
    walk(f.base, "", "", 0, nodes);
    for (const Node& n : nodes) {
        const std::string at = n.pointer.empty() ? "the whole file" : n.pointer;
        // Another JSON type: a missing key in meta.json, a null optional key reads as absent,
        // anything else makes a strictly read file unreadable.
        for (const char* raw : {"1", "\"x\"", "{}", "[]", "null", "true", "\"NaN\"", "\"-Infinity\""}) {
            const Json replacement = Json::parse(raw);
            // Whole and fractional numbers count as one type. For a number, "1" is skipped and the
            // other seven replacements are tried. For a string, the three quoted ones are skipped
            // and five remain.
            const bool sameType = replacement.type() == n.value->type() || (replacement.is_number() && n.value->is_number());
            // The two quoted number names are tried only in place of numbers, where a decoder
            // might accept them as values.
            const bool nanLike = replacement.is_string() && replacement.get<std::string>() != "x";
            if (sameType || (nanLike && !n.value->is_number())) continue;
            const std::string what = std::string(raw) + " at " + at;
            // A null at an optional key must read as if the key were absent, while a number at the
            // same place damages the file. In voices.json, null at "/Анна/guess" is therefore
            // fine, but 1 is not.
            if (f.lenient || (replacement.is_null() && f.optionalKeys.contains(n.key)))
                cases.push_back({what, withRaw(f.base, n.pointer, raw), Case::Like, without(f.base, n.pointer)});
            else
                damagedFile(what, withRaw(f.base, n.pointer, raw));
        }
        // Depth alone never changes how a value reads, but for transcript.json, whose decoder
        // refuses nesting beyond a fixed limit in every build.
        if (n.depth == 0 || (n.depth == 1 && n.value->is_structured())) {
            if (f.name == "transcript.json") {
                // Beside the segments too, where nothing else would refuse the file.
                for (const std::string& pointer : {n.pointer, std::string("/extra")}) {
                    const std::string where = pointer.empty() ? at : pointer;
                    // The key "/extra" is not in the base: writing to it adds a new member beside
                    // the segments, so the depth is then the only thing wrong with the file.
                    damagedFile("100000 levels of [ at " + where, withRaw(f.base, pointer, deepArray(100000)));
                    damagedFile("100000 levels of { at " + where, withRaw(f.base, pointer, deepObject(100000)));
                    // Both contents hold the same 400 levels, one compact and one indented, so
                    // they have to give the same result.
                    cases.push_back({"400 levels of [ at " + where, withRaw(f.base, pointer, deepArray(400)), Case::Like,
                                     withValue(f.base, pointer, Json::parse(deepArray(400)))});
                }
            } else {
                // Since depth should not matter for these files, 100000 levels are compared with
                // two levels of the same type at the same place. Whatever the reader makes of the
                // short one, it must make of the deep one.
                cases.push_back({"100000 levels of [ at " + at, withRaw(f.base, n.pointer, deepArray(100000)), Case::Like,
                                 withValue(f.base, n.pointer, Json::parse("[[]]"))});
                cases.push_back({"100000 levels of { at " + at, withRaw(f.base, n.pointer, deepObject(100000)), Case::Like,
                                 withValue(f.base, n.pointer, Json::parse(R"({"a":{}})"))});
            }
        }
        if (n.value->is_number()) {
            // Valid numbers read as 64-bit floats; an embedding is refused beyond a 32-bit float.
            for (const char* raw : {"1e308", "-1e308", "18446744073709551616", "-9223372036854775809", "4.9e-324"}) {
                // The largest 32-bit float is about 3.4e38. In an embedding, 1e308 is therefore
                // refused, while 18446744073709551616, about 1.8e19, still fits and has to be
                // read.
                const bool tooBigForFloat = n.pointer.find("/embedding/") != std::string::npos &&
                                            std::fabs(std::strtod(raw, nullptr)) > double(FLT_MAX);
                if (tooBigForFloat)
                    damagedFile(std::string(raw) + " at " + at, withRaw(f.base, n.pointer, raw));
                else
                    cases.push_back({std::string(raw) + " at " + at, withRaw(f.base, n.pointer, raw), Case::Read});
            }
            // Not JSON at all.
            for (const char* raw : {"1e999", "-1e999", "NaN", "Infinity", "-Infinity"})
                damagedFile(std::string(raw) + " at " + at, withRaw(f.base, n.pointer, raw));
        }
        if (n.value->is_string()) {
            // Each sample is invalid in its own way: bytes that never occur in UTF-8, an overlong
            // form, an encoded surrogate, a lone surrogate written as an escape, and a character
            // cut after its first byte.
            for (const char* raw : {"\"a\xff\xfe b\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\\ud800\"", "\"\xd0\""})
                damagedFile("invalid UTF-8 at " + at, withRaw(f.base, n.pointer, raw));
        }
    }
    const bool inCall = !f.inRoot;
    // Files of a call have a bound for each name, files in the root share one. The analysis in
    // speakers.json is private but lies in the call's folder, so it takes the bound for its name.
    const qint64 bound = inCall ? library::sizeBound(QString::fromStdString(f.name)) : SpeakersKit::privateFileBound;
    // The expectation follows the bound instead of being fixed: if the bound is raised above 20
    // MB, the same text has to be read.
    cases.push_back({"20 MB text at " + f.bigAt, withRaw(f.base, f.bigAt, bigString()),
                     bound < (20 << 20) ? Case::Refused : Case::Read});
    const std::string text = f.base.dump(2);
    damagedFile("empty file", "");
    damagedFile("truncated file", text.substr(0, text.size() / 2));
    damagedFile("invalid UTF-8 as the whole file", "\xff\xfe\x00{\x80\xc3(");
    // Has to run after all cases are collected. Only loadPrivate reports damage, so the flag is
    // cleared for other files. For meta.json and transcript.json a case that reads like no file
    // becomes one where the call is also listed as damaged.
    for (Case& c : cases) {
        if (f.lenient || !f.isPrivate) c.damaged = false;
        if ((f.name == "meta.json" || f.name == "transcript.json") && c.expect == Case::Like && !c.like)
            c.expect = Case::Listed;
    }
    return cases;
}

// Here the number of turns is the expectation. Broken UTF-8 anywhere gives no turns, not just one
// block less, whereas clocks too large or without digits still leave their blocks as turns.
std::vector<Case> markdownCases() {
    const std::string block = "**[00:00] Я:** ";
    return {
        {"empty file", "", Case::Turns, {}, false, 0},
        {"invalid UTF-8 in a block", header + block + "Прив\xff\xfeет\n", Case::Turns, {}, false, 0},
        {"cut inside a character", header + block + "Пр\xd0", Case::Turns, {}, false, 0},
        {"invalid UTF-8 as the whole file", "\xff\xfe\x00\x80", Case::Turns, {}, false, 0},
        {"20 MB block", header + block + std::string(20 << 20, 'z') + '\n', Case::Turns, {}, false, 1},
        {"20 MB line that is no block", std::string(20 << 20, '*'), Case::Turns, {}, false, 0},
        {"100000 levels of [", deepArray(100000), Case::Turns, {}, false, 0},
        {"huge and empty clocks",
         header + "**[" + std::string(30, '9') + ":59] Я:** a\n\n**[" + std::string(400, '9') +
             "] Собеседник:** b\n\n**[:::] Я:** c\n",
         Case::Turns, {}, false, 3},
    };
}

class HostileFiles : public LibraryTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileFiles, ReadersTreatDamageAsMissingNeverCrash) {
    const std::string file = GetParam();
    const bool markdown = file == "transcript.md";
    // For the Markdown file the search finds nothing and the iterator must not be dereferenced.
    // That holds because its cases all expect a number of turns, a branch that does not use the
    // form.
    const auto form = std::find_if(forms().begin(), forms().end(), [&](const FileForm& f) { return f.name == file; });
    const std::vector<Case> cases = markdown ? markdownCases() : casesFor(*form);

    Files base = baseFiles();
    if (markdown) base.erase("transcript.json");  // the Markdown file is read only without transcript.json
    writeAll(base);
    for (const auto& [name, content] : base)
        if (!content) QFile::remove(pathOf(name));

    for (const Case& c : cases) {
        SCOPED_TRACE(file + ": " + c.what);
        // Each case starts from a fresh copy, so the hostile content of one case never meets that
        // of another.
        Files files = base;
        files[file] = c.content;
        writeAll(files);
        // Must be taken before the comparison content is written, because both use the same paths
        // and the second write replaces the first.
        const Observation got = observe();
        switch (c.expect) {
        case Case::Like: {
            files[file] = c.like;
            writeAll(files);
            Observation want = observe();
            // The comparison state has no file and reads as "none", so the expected report is put
            // in its place. The message has to name the path of the damaged file.
            if (c.damaged) want[file] = "damaged: " + QStringLiteral(u"Файл повреждён или не читается: ") + pathOf(file);
            expectSame(got, want);
            break;
        }
        case Case::Read:
            // A number that is extreme but valid may change what is read, so this only asks that
            // the reader gave a value and not which one.
            EXPECT_NE(got.at(form->reader), "none");
            EXPECT_FALSE(got.at(form->reader).startsWith("damaged")) << got.at(form->reader).left(300).toStdString();
            break;
        case Case::Turns:
            EXPECT_EQ(CallLibrary::turns(folderPath()).size(), size_t(c.turns));
            EXPECT_NE(got.at("record"), "none");
            break;
        case Case::Listed: {
            files[file] = std::nullopt;
            writeAll(files);
            Observation want = observe();
            // The call's own record and its place in the list differ from those of a call without
            // the file, so they are taken over here and checked separately by their ending.
            want["record"] = got.at("record");
            want["all"] = got.at("all");
            expectSame(got, want);
            EXPECT_TRUE(got.at("record").endsWith(" / damaged")) << got.at("record").left(300).toStdString();
            EXPECT_TRUE(got.at("all").endsWith(" / damaged")) << got.at("all").left(300).toStdString();
            break;
        }
        case Case::Refused:
            // For meta.json the reader is the record itself, which is still returned and marked as
            // damaged, so it cannot be "none".
            if (form->reader != "record") {
                EXPECT_EQ(got.at(form->reader), "none");
            }
            EXPECT_TRUE(got.at("record").endsWith(" / damaged")) << got.at("record").left(300).toStdString();
            EXPECT_TRUE(got.at("all").endsWith(" / damaged")) << got.at("all").left(300).toStdString();
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFile, HostileFiles,
                         ::testing::Values("meta.json", "transcript.json", "transcript.md", "summary.json", "names.json",
                                           "speakers.json", "voices.json", "task-edits.json"),
                         [](const auto& p) {
                             // Test names may hold only letters, digits and underscores, so
                             // "meta.json" becomes "meta_json".
                             std::string name = p.param;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// --- Files beyond any real call's size. ---

// A file of `bytes` bytes made at once: sparse, with nothing written.
void sparseFile(const QString& path, qint64 bytes) {
    QFile f(path);
    // A failed assertion leaves just this helper. The caller goes on and meets the missing file in
    // its own checks.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(f.resize(bytes));
}

// A home whose calls each hold one file a byte beyond its bound: every such call is listed as
// damaged (one beyond the bound of meta.json with its default title), and the files are never
// read; a file at its bound is read as any other.
TEST_F(LibraryTest, CallsWithAFileBeyondItsBoundAreListedAsDamaged) {
    // The meta.json entry has to stay first: the check at the end takes the first hostile call for
    // the one whose title was lost.
    const char* files[] = {"meta.json", "recording.json", "transcript.json", "transcript.md", "speakers.json",
                           "summary.json", "names.json", "me.txt", "them.txt"};
    QStringList hostile;
    int minute = 0;
    for (const char* name : files) {
        // The counter gives each call its own minute, from "10-01" to "10-09", so that no two
        // share a folder.
        const QString folder = makeCall(QStringLiteral("2024-03-05_10-%1-00").arg(++minute, 2, 10, QLatin1Char('0')),
                                        {{"title", "Звонок"}, {"duration_sec", 60}});
        const qint64 bound = library::sizeBound(QString::fromLatin1(name));
        ASSERT_GT(bound, 0) << name;
        // Overwrites the file if the fixture already made it, as it does for meta.json. One byte
        // more than the bound is the smallest size that has to be refused.
        sparseFile(folder + '/' + name, bound + 1);
        hostile << QFileInfo(folder).fileName();
    }
    const QString whole = makeCall(QStringLiteral("2024-03-05_11-00-00"), {{"title", "Целый"}, {"duration_sec", 60}});
    writeTranscript(whole, {{0, 2, QStringLiteral(u"Я"), QStringLiteral(u"Привет")}});
    // At its bound a file is read: a valid transcript padded with blanks to exactly the bound.
    QByteArray padded = readFile(whole + "/transcript.json");
    // Blanks after the closing bracket mean nothing in JSON, so the size grows to the bound while
    // the content stays the same. The transcript must be shorter than the bound to begin with, or
    // the count would be negative.
    padded.append(QByteArray(library::transcriptBound - padded.size(), ' '));
    writeFile(whole + "/transcript.json", padded);

    const std::vector<CallRecord> calls = CallLibrary::all();
    ASSERT_EQ(calls.size(), size_t(hostile.size() + 1));
    for (const CallRecord& c : calls) {
        SCOPED_TRACE(c.id().toStdString());
        if (c.id() == QFileInfo(whole).fileName()) {
            EXPECT_FALSE(c.damaged);
            EXPECT_EQ(c.speakers, QStringList{QStringLiteral(u"Я")});
            continue;
        }
        EXPECT_TRUE(hostile.contains(c.id()));
        EXPECT_TRUE(c.damaged);
        // Damage must not make the call count as empty, since nothing could be learned about what
        // it holds.
        EXPECT_FALSE(c.isEmpty);
        // The search text would be far longer if the content of an oversized file had got into it.
        EXPECT_LT(c.searchText.size(), 100);
    }
    const auto meta = std::find_if(calls.begin(), calls.end(), [&](const CallRecord& c) { return c.id() == hostile.first(); });
    ASSERT_NE(meta, calls.end());
    // The title given above was in the file that has been overwritten, so the name has to come
    // from the call's date.
    EXPECT_EQ(meta->title, CallRecord::defaultTitle(meta->date));
}

// --- Entries that are no regular file, named like one of the files. ---

// A FIFO without a writer would block its reader (and with it the call list) for ever, a device
// would be read without end: each reads at once, as an empty file does (meta.json and
// transcript.json as a missing one).
TEST_P(HostileFiles, EntriesThatAreNoRegularFileReadAsEmptyWithoutBlocking) {
    const std::string file = GetParam();
    const QString path = pathOf(file);
    // Lies in the root, outside the call's folder, so that the link is the only odd entry in the
    // place being read.
    const QString fifo = QDir(LibraryTest::root()).filePath(QStringLiteral("fifo"));
    Files files = baseFiles();
    if (file == "transcript.md") files.erase("transcript.json");
    // As an empty file, but for the two whose empty file is a damaged one: as none of them.
    files[file] = file == "meta.json" || file == "transcript.json" ? std::nullopt : std::optional<std::string>("");
    writeAll(files);
    // Taken once for all three entries, as each is expected to read the same. It must be observed
    // before the first of them takes the file's place.
    const Observation want = observe();

    const struct {
        const char* what;
        std::function<void()> make;
    } entries[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
        {"a link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
             ASSERT_TRUE(QFile::link(fifo, path));
         }},
        {"a link to a device", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(file + " as " + e.what);
        // Both calls are needed before each entry, since neither a FIFO nor a link can be made
        // where something already exists. Removing a link leaves its target alone.
        QFile::remove(path);
        QFile::remove(fifo);
        e.make();
        // The readers run on a thread of their own so that this one can notice when they hang.
        std::future<Observation> reading = std::async(std::launch::async, observe);
        if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // The test cannot simply return here: the future from std::async waits for its thread
            // when destroyed. Opening a FIFO for writing without blocking fails as long as nobody
            // reads it, so the loop tries again until the reader has been let go.
            ADD_FAILURE() << "the readers block";
            // Let a blocked reader go: a writer that opens and closes gives it the end of the file.
            while (reading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
                for (const QString& f : {path, fifo})
                    if (const int fd = ::open(QFile::encodeName(f).constData(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        }
        // Also passes on an exception thrown in the reading thread, which would otherwise go
        // unnoticed.
        expectSame(reading.get(), want);
    }
    QFile::remove(path);
    QFile::remove(fifo);
}

// --- Edits on hostile files: the error the edit reports, and what stays on disk. ---

enum class Op { Rename, ApplySummary, Merge, SetTask, RenameSpeaker };

// One edit on a call with one hostile file. The name becomes part of the test's name and may hold
// only letters, digits and underscores.
struct EditCase {
    const char* name;
    const char* file;
    // A function and not a string, so that contents of 20 MB exist only while their own test runs.
    std::function<std::string()> content;
    Op op;
    const char* error;  // "" for none; the file's path follows a non-empty error
    enum After { Unchanged, KeysKept, Anything } after;
    const char* title = nullptr;  // KeysKept: the title after the edit
};

// GoogleTest finds this by its name and uses it to print a parameter. Without it a failure would
// show the raw bytes of the structure.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Gives an otherwise good meta.json with one extra member whose value is inserted unchecked, so it
// can be text that is not JSON.
std::string metaWith(const std::string& key, const std::string& raw) {
    return R"({"title":"Звонок 10:00","duration_sec":61.5,")" + key + "\":" + raw + "}";
}

// A JSON object one byte beyond the bound of the file's name.
std::string beyondBound(const char* name) {
    const size_t bound = size_t(library::sizeBound(QString::fromLatin1(name)));
    // The wrapping around the letters takes 12 bytes, 10 before and 2 after. With bound + 1 - 12
    // letters the whole comes to exactly bound + 1.
    return R"({"notes":")" + std::string(bound + 1 - 12, 'z') + R"("})";
}

const char* damaged = "Файл повреждён или не читается: ";

// The cases show a difference between the edits: applySummary passes over a summary.json that is
// truncated or of wrong types without an error or a change, but reports one beyond its bound.
// Renaming and merging report both.
const std::vector<EditCase>& editCases() {
    static const std::vector<EditCase> all = {
        {"RenameTruncatedMeta", "meta.json", [] { return std::string(R"({"title":"Зво)"); }, Op::Rename, damaged,
         EditCase::Unchanged},
        {"RenameArrayMeta", "meta.json", [] { return std::string("[1]"); }, Op::Rename, damaged, EditCase::Unchanged},
        {"RenameInvalidUtf8Meta", "meta.json", [] { return metaWith("app", "\"\xff\""); }, Op::Rename, damaged,
         EditCase::Unchanged},
        {"RenameWrongTypes", "meta.json",
         [] {
             // Apart from the title, which is replaced, these values must stay in the file even
             // though none has the type a reader expects.
             return std::string(R"({"title":5,"duration_sec":"61","attendees":{"a":1},"calendarSeries":null,)"
                                R"("titleByUser":"yes","summary":[1],"recovered":"no"})");
         },
         Op::Rename, "", EditCase::KeysKept, "Новое имя"},
        {"RenameHugeNumbers", "meta.json",
         [] {
             // The two whole numbers lie just outside the 64-bit integer ranges. They are compared
             // as parsed values before and after, so a rewrite must not turn them into something
             // else.
             return std::string(R"({"duration_sec":1e308,"me_offset_sec":-1e308,"them_offset_sec":18446744073709551616,)"
                                R"("x":-9223372036854775809,"y":4.9e-324})");
         },
         Op::Rename, "", EditCase::KeysKept, "Новое имя"},
        {"RenameKeepsAHalfMegabyteText", "meta.json",
         [] { return metaWith("notes", '"' + std::string(512 << 10, 'z') + '"'); }, Op::Rename, "", EditCase::KeysKept,
         "Новое имя"},
        // A file beyond its bound is not read: the edit that needs it says so and changes nothing.
        {"RenameMetaBeyondItsBound", "meta.json", [] { return metaWith("notes", bigString()); }, Op::Rename, damaged,
         EditCase::Unchanged},
        {"ApplySummaryBeyondItsBound", "summary.json", [] { return beyondBound("summary.json"); }, Op::ApplySummary,
         damaged, EditCase::Unchanged},
        {"ApplySummaryOnMetaBeyondItsBound", "meta.json", [] { return beyondBound("meta.json"); }, Op::ApplySummary,
         damaged, EditCase::Unchanged},
        {"SetTaskSummaryBeyondItsBound", "summary.json", [] { return beyondBound("summary.json"); }, Op::SetTask,
         damaged, EditCase::Unchanged},
        {"MergeTranscriptBeyondItsBound", "transcript.json", [] { return beyondBound("transcript.json"); }, Op::Merge,
         damaged, EditCase::Unchanged},
        {"RenameSpeakerTranscriptBeyondItsBound", "transcript.json", [] { return beyondBound("transcript.json"); },
         Op::RenameSpeaker, damaged, EditCase::Anything},
        {"RenameDeepArray", "meta.json", [] { return metaWith("extra", deepArray(200000)); }, Op::Rename, damaged,
         EditCase::Unchanged},
        {"RenameDeepObject", "meta.json", [] { return metaWith("extra", deepObject(150000)); }, Op::Rename, damaged,
         EditCase::Unchanged},
        {"ApplyTruncatedSummary", "summary.json", [] { return std::string(R"({"title":"Ито)"); }, Op::ApplySummary, "",
         EditCase::Unchanged},
        {"ApplyWrongTypedSummary", "summary.json",
         [] { return std::string(R"({"title":"Итоги","line":"Коротко","summary":[],"tasks":{}})"); }, Op::ApplySummary,
         "", EditCase::Unchanged},
        {"ApplyDeepSummary", "summary.json",
         [] { return R"({"title":"Итоги","line":"Коротко","tasks":[],"summary":)" + deepArray(100000) + "}"; },
         Op::ApplySummary, "", EditCase::Unchanged},
        {"ApplyInvalidUtf8Summary", "summary.json",
         [] { return std::string("{\"title\":\"\xff\",\"line\":\"\",\"summary\":[],\"tasks\":[]}"); }, Op::ApplySummary,
         "", EditCase::Unchanged},
        {"ApplyHugeSummary", "summary.json",
         [] {
             // Apart from its length this summary is well formed, so it is the size alone that
             // turns the result into an error.
             return R"({"title":"Итоги","line":)" + bigString() +
                    R"(,"summary":[],"tasks":[{"who":"","what":"","due":"","quote":"","at":1e308}]})";
         },
         Op::ApplySummary, damaged, EditCase::Unchanged},
        {"ApplyOnArrayMeta", "meta.json", [] { return std::string("[]"); }, Op::ApplySummary, "", EditCase::Unchanged},
        {"ApplyOnWrongTypes", "meta.json",
         [] { return std::string(R"({"title":5,"duration_sec":"x","summary":[1],"attendees":{"a":1}})"); },
         Op::ApplySummary, "", EditCase::KeysKept, "Итоги"},
        {"ApplyOnDeepMeta", "meta.json", [] { return metaWith("extra", deepObject(150000)); }, Op::ApplySummary,
         damaged, EditCase::Unchanged},
        {"MergeWrongTypedTranscript", "transcript.json",
         [] { return std::string(R"({"segments":[{"start":"0","end":1,"speaker":"Я","text":"a"}]})"); }, Op::Merge,
         damaged, EditCase::Unchanged},
        {"MergeDeepTranscript", "transcript.json", [] { return R"({"segments":)" + deepArray(100000) + "}"; },
         Op::Merge, damaged, EditCase::Unchanged},
        {"MergeInvalidUtf8Transcript", "transcript.json", [] { return std::string("\xff\xfe{"); }, Op::Merge, damaged,
         EditCase::Unchanged},
        {"MergeEmptyTranscript", "transcript.json", [] { return std::string(); }, Op::Merge, damaged,
         EditCase::Unchanged},
        {"MergeHugeTimes", "transcript.json",
         [] {
             // Times this large are valid numbers, so the merge has to go through. What it leaves
             // in the file is not compared.
             return std::string(R"({"segments":[{"start":-1e308,"end":1e308,"speaker":"Собеседник 1","text":"a"},)"
                                R"({"start":18446744073709551616,"end":1e308,"speaker":"Я","text":"b"}]})");
         },
         Op::Merge, "", EditCase::Anything},
        {"SetTaskDeepEdits", "task-edits.json", [] { return deepArray(100000); }, Op::SetTask, damaged,
         EditCase::Anything},
        {"SetTaskObjectEdits", "task-edits.json", [] { return std::string(R"({"quote":"q","task":true})"); },
         Op::SetTask, damaged, EditCase::Anything},
        {"SetTaskWrongTypedEdits", "task-edits.json", [] { return std::string(R"([{"quote":"q","task":1}])"); },
         Op::SetTask, damaged, EditCase::Anything},
        {"RenameSpeakerInvalidUtf8Analysis", "speakers.json", [] { return std::string("{\"segments\":[\"\xff\"]}"); },
         Op::RenameSpeaker, damaged, EditCase::Anything},
        {"RenameSpeakerDeepLibrary", "voices.json", [] { return deepObject(100000); }, Op::RenameSpeaker, damaged,
         EditCase::Anything},
    };
    return all;
}

class HostileEdits : public LibraryTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(HostileEdits, FailAsTheEditSaysAndKeepTheFile) {
    const EditCase& c = GetParam();
    Files files = baseFiles();
    // Simpler than the base: it has neither a summary nor the mark that the user chose the title.
    // It must be set before the next line, which replaces it again when meta.json is the hostile
    // file.
    files["meta.json"] = R"({"title":"Звонок 10:00","duration_sec":61.5})";
    files[c.file] = c.content();
    writeAll(files);
    const QString folder = folderPath();
    // Has the same person, task, quote and time as the entry under "maybe" in the base summary, so
    // the edit refers to a task that the call really has.
    const CallSummary::Item candidate{QStringLiteral(u"Анна"), QStringLiteral(u"Позвонить"), {}, QStringLiteral(u"позвоню"), 4, {}, {}, {}};

    const QString error = errorOf([&] {
        switch (c.op) {
        // The blanks and the line break around the new name are there on purpose: the expected
        // title in the cases has neither.
        case Op::Rename: CallLibrary::rename(folder, QStringLiteral(u"  Новое имя \n")); break;
        case Op::ApplySummary: CallLibrary::applySummary(folder); break;
        case Op::Merge: CallLibrary::mergeSpeaker(folder, QStringLiteral(u"Я"), QStringLiteral(u"Собеседник 1")); break;
        case Op::SetTask: CallLibrary::setTask(folder, candidate, true); break;
        case Op::RenameSpeaker: CallLibrary::renameSpeaker(folder, QStringLiteral(u"Собеседник 1"), QStringLiteral(u"Анна")); break;
        }
    });
    // The path must be that of the hostile file, even where the edit also uses other files of the
    // call.
    EXPECT_EQ(error, *c.error ? QString::fromUtf8(c.error) + pathOf(c.file) : QStringLiteral("<no error>"));

    switch (c.after) {
    // Every file is compared and not just the hostile one, since a failed edit must not leave
    // others half changed. The comparison is made inside EXPECT_TRUE so that a failure does not
    // print megabytes of content.
    case EditCase::Unchanged:
        for (const auto& [name, content] : files)
            EXPECT_TRUE(readFile(pathOf(name)).toStdString() == content.value_or("")) << name << " was changed";
        break;
    case EditCase::KeysKept: {
        // Parses the content that was written at the start, so a case of this kind needs a
        // meta.json that is valid JSON.
        const nlohmann::json before = nlohmann::json::parse(*files["meta.json"]);
        const nlohmann::json after = LibraryTest::readJson(pathOf("meta.json"));
        ASSERT_TRUE(after.is_object());
        // The three members left out are those an edit may set. Anything else, known to the
        // program or not, has to come back with an equal value.
        for (auto it = before.begin(); it != before.end(); ++it)
            if (it.key() != "title" && it.key() != "titleByUser" && it.key() != "summary") {
                EXPECT_TRUE(after.contains(it.key()) && after[it.key()] == *it) << it.key() << " was not kept";
            }
        EXPECT_EQ(after.value("title", std::string()), c.title);
        break;
    }
    // Only the error counts here, and no claim is made about what the edit leaves on disk.
    case EditCase::Anything: break;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEdit, HostileEdits, ::testing::ValuesIn(editCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
