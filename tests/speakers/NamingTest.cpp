/*
 * Covers giving names to the voices found in a call, merging them, and the reading of audio
 * samples. A call's speakers.json holds its segments and voices, and a separate library file holds
 * voices learned under their names. Naming a speaker changes both files, and merging touches the
 * library only in the tests that pass true as the last argument. Most tests write one or both
 * files with savePrivate, run one operation and read the files back, so they check what is stored
 * and not what a call returns.
 */
#include "SpeakersKit.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>

using namespace zelmor;
using zelmor::test::readFile;
using zelmor::test::writeFile;

namespace {

const QString one = QStringLiteral(u"Собеседник 1");
const QString two = QStringLiteral(u"Собеседник 2");
const QString anna = QStringLiteral(u"Анна");

// Turns both outcomes into text, so a single comparison can check a refusal or its absence. An
// exception of another type is not caught here and fails the test.
QString messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SpeakersError& e) {
        return e.message;
    }
    return QStringLiteral("<no error>");
}

TEST(Naming, CheckNameRefusesReservedAndOverlongNames) {
    // The words of automatic labels are refused alone and with a number or a question mark after
    // them, but "Я" only as the whole name, so "Яна" passes. The comparison neither trims nor
    // ignores case: "Я " and "собеседник" pass.
    const struct {
        QString name;
        bool refused;
    } cases[] = {
        {QString(), true},
        {QStringLiteral(u"Собеседник"), true},
        {QStringLiteral(u"Собеседник 12"), true},
        {QStringLiteral(u"Собеседник ?"), true},
        {QStringLiteral(u"Говорящий 3"), true},
        {QStringLiteral(u"Я"), true},
        {QStringLiteral(u"Яна"), false},
        {QStringLiteral(u"собеседник"), false},
        {QStringLiteral(u"Я "), false},
        {QStringLiteral(u" Я"), false},
        {anna, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString message = messageOf([&] { SpeakersKit::checkName(c.name); });
        if (c.refused) EXPECT_EQ(message, QStringLiteral(u"Имя «") + c.name + QStringLiteral(u"» занято приложением"));
        else EXPECT_EQ(message, QStringLiteral("<no error>"));
    }
    EXPECT_EQ(messageOf([] { SpeakersKit::checkName(QString()); }), QStringLiteral(u"Имя «» занято приложением"));

    // Up to the limit a name passes; past it, it is refused with the limit.
    EXPECT_EQ(messageOf([] { SpeakersKit::checkName(QString(SpeakersKit::longestName, QChar(u'ж'))); }),
              QStringLiteral("<no error>"));
    // The expected message spells out 100, and so do the accent cases below, so a change of
    // longestName has to be carried through to them.
    EXPECT_EQ(messageOf([] { SpeakersKit::checkName(QString(SpeakersKit::longestName + 1, QChar(u'ж'))); }),
              QStringLiteral(u"Имя может быть не длиннее 100 знаков."));
    // Characters as people count them: 100 letters with an accent each pass, one letter under a
    // pile of 500 accents does not.
    const QString accented = QStringLiteral(u"е\u0301");
    EXPECT_EQ(messageOf([&] { SpeakersKit::checkName(accented.repeated(100)); }), QStringLiteral("<no error>"));
    EXPECT_EQ(messageOf([&] { SpeakersKit::checkName(accented.repeated(101)); }),
              QStringLiteral(u"Имя может быть не длиннее 100 знаков."));
    // This is one letter to the eye but 501 QChars, so counting visible characters alone would let
    // it through; the raw length has a bound as well.
    EXPECT_EQ(messageOf([] { SpeakersKit::checkName(QStringLiteral(u"е") + QString(500, QChar(0x0301))); }),
              QStringLiteral(u"Имя может быть не длиннее 100 знаков."));
}

// A call folder and a voice library side by side in one temporary root. SetUp writes neither
// speakers.json nor the library, so a test that needs one must save it first, and some tests rely
// on its absence.
class CallFolder : public ::testing::Test {
protected:
    void SetUp() override {
        call = dir.filePath("call");
        QDir().mkdir(call);
        speakersFile = call + "/speakers.json";
        library = voices.path();
    }
    // Dereferences the result unchecked, so speakers.json must exist by then. A missing library,
    // in contrast, reads as an empty one.
    Report readReport() const { return *SpeakersKit::loadPrivate<Report>(speakersFile); }
    VoiceLibrary readLibrary() const { return SpeakersKit::loadPrivate<VoiceLibrary>(library).value_or(VoiceLibrary{}); }

    QTemporaryDir dir;
    VoiceLibraryFile voices = VoiceLibraryFile::inRoot(dir.path());
    QString call, speakersFile, library;
};

TEST_F(CallFolder, NamingFailsBeforeWritingAnything) {
    EXPECT_EQ(messageOf([&] { SpeakersKit::nameSpeaker(call, voices, one, anna); }),
              QStringLiteral(u"Сначала запусти: zelmor-speakers diarize ") + call);

    Report report;
    report.speakers[two] = Voice{{1, 0}, 5, false, std::nullopt};
    report.speakers[one] = Voice{{0, 1}, 5, false, std::nullopt};
    // The refusal lists the labels in text order, which puts 10 between 1 and 2.
    report.speakers[QStringLiteral(u"Собеседник 10")] = Voice{{0, 1}, 5, false, std::nullopt};
    SpeakersKit::savePrivate(report, speakersFile);
    const QByteArray before = readFile(speakersFile);
    EXPECT_EQ(messageOf([&] { SpeakersKit::nameSpeaker(call, voices, QStringLiteral(u"Собеседник 7"), anna); }),
              QStringLiteral(u"В записи нет «Собеседник 7». Есть: Собеседник 1, Собеседник 10, Собеседник 2"));
    EXPECT_EQ(messageOf([&] { SpeakersKit::nameSpeaker(call, voices, one, QStringLiteral(u"Я")); }),
              QStringLiteral(u"Имя «Я» занято приложением"));
    // Speaker and name are both valid now, so only the library can fail. It has to be read before
    // the report is saved, or the call would carry a name that the library never learned.
    writeFile(library, "{broken");
    EXPECT_EQ(messageOf([&] { SpeakersKit::nameSpeaker(call, voices, one, anna); }),
              QStringLiteral(u"Файл повреждён или не читается: ") + library);
    EXPECT_EQ(readFile(library), "{broken");
    EXPECT_EQ(readFile(speakersFile), before);

    // With no voices in the report the list at the end of the message is empty, and the space
    // after the colon stays.
    SpeakersKit::savePrivate(Report{}, speakersFile);
    EXPECT_EQ(messageOf([&] { SpeakersKit::nameSpeaker(call, voices, one, anna); }),
              QStringLiteral(u"В записи нет «Собеседник 1». Есть: "));
}

TEST_F(CallFolder, NamingBlendsIntoTheLibraryWithTheCappedWeight) {
    const std::vector<float> old = normalize({1, 2, 3});
    const std::vector<float> heard = normalize({3, -1, 0.5f});
    // 1000 seconds is well past the cap of 300, so a blend with the full weight would give a
    // different embedding below.
    SpeakersKit::savePrivate(VoiceLibrary{{anna, Voice{old, 1000, false, QStringLiteral(u"Боб")}}}, library);
    Report report;
    report.segments = {{0, 1, one}, {1, 2, two}, {2, 3, one}};
    report.speakers[one] = Voice{heard, 40, false, QStringLiteral(u"Боб")};
    report.speakers[two] = Voice{{3, 4}, 2, false, std::nullopt};
    SpeakersKit::savePrivate(report, speakersFile);

    SpeakersKit::nameSpeaker(call, voices, one, anna);

    const Voice learned = readLibrary().at(anna);
    // The old voice weighs 300 and not 1000, so 40 new seconds count for 40/340, about 12 percent,
    // instead of 40/1040, about 4 percent. Without the cap a long-known voice would hardly move
    // any more.
    EXPECT_EQ(learned.embedding, normalize(blend(old, heard, 300, 40)));
    // Only the weight is capped; the stored total is the plain sum, 1000 + 40.
    EXPECT_EQ(learned.seconds, 1040);
    EXPECT_TRUE(learned.known);
    EXPECT_FALSE(learned.guess);

    const Report after = readReport();
    EXPECT_FALSE(after.speakers.count(one));
    // The report describes this call alone, so it keeps the embedding and the 40 seconds heard
    // here and takes over nothing from the library.
    const Voice& named = after.speakers.at(anna);
    EXPECT_EQ(named.embedding, heard);
    EXPECT_EQ(named.seconds, 40);
    EXPECT_TRUE(named.known);
    EXPECT_FALSE(named.guess);
    EXPECT_EQ(after.segments[0].speaker, anna);
    EXPECT_EQ(after.segments[1].speaker, two);
    EXPECT_EQ(after.segments[2].speaker, anna);

    // A new name takes the embedding as it is.
    SpeakersKit::nameSpeaker(call, voices, two, QStringLiteral(u"Вера"));
    // {3, 4} has length 5 and is stored as such; normalizing happens only when two voices are
    // blended.
    EXPECT_EQ(readLibrary().at(QStringLiteral(u"Вера")).embedding, (std::vector<float>{3, 4}));
}

TEST(Naming, RenameInReportMergesOntoAnExistingVoice) {
    Report report;
    report.segments = {{0, 1, one}, {1, 2, anna}};
    report.speakers[one] = Voice{{0, 1}, 500, false, QStringLiteral(u"Боб")};
    report.speakers[anna] = Voice{{1, 0}, 20, false, QStringLiteral(u"Вера")};
    SpeakersKit::renameInReport(report, one, anna);
    ASSERT_EQ(report.speakers.size(), 1u);
    const Voice& v = report.speakers.at(anna);
    // The cap holds for the voice being merged in as well: its 500 seconds weigh 300 against the
    // target's 20, while the total below is still 520.
    EXPECT_EQ(v.embedding, normalize(blend({1, 0}, {0, 1}, 20, 300)));
    EXPECT_EQ(v.seconds, 520);
    // Neither voice was known before; taking a name is what makes the result known, and the
    // guesses of both are dropped.
    EXPECT_TRUE(v.known);
    EXPECT_FALSE(v.guess);
    EXPECT_EQ(report.segments[0].speaker, anna);

    // Without a voice under the old label nothing changes, not even the segments.
    report.segments.push_back({3, 4, two});
    SpeakersKit::renameInReport(report, two, anna);
    EXPECT_EQ(report.segments.back().speaker, two);
}

TEST_F(CallFolder, MergingAutomaticLabelsLeavesTheLibraryAlone) {
    writeFile(library, "{damaged");  // would fail the merge if it were read
    Report report;
    report.segments = {{0, 1, one}, {1, 2, two}, {2, 3, QStringLiteral(u"Собеседник 3")}};
    report.speakers[one] = Voice{{1, 0}, 4, false, std::nullopt};
    report.speakers[two] = Voice{{0, 1}, 6, false, anna};
    SpeakersKit::savePrivate(report, speakersFile);

    // Both labels are automatic and the last argument is false, so this merge has nothing to teach
    // the library.
    SpeakersKit::mergeSpeakers(call, voices, two, one, false);
    // A label with segments but no voice is relabelled too.
    SpeakersKit::mergeSpeakers(call, voices, QStringLiteral(u"Собеседник 3"), one, false);

    const Report after = readReport();
    ASSERT_EQ(after.speakers.size(), 1u);
    const Voice& v = after.speakers.at(one);
    // The weights are the seconds, 4 and 6, so the sum is {4, 6}, or about {0.55, 0.83} once
    // normalized.
    EXPECT_EQ(v.embedding, normalize(blend({1, 0}, {0, 1}, 4, 6)));
    // Only the second voice added time; the third label had segments but no voice to blend.
    EXPECT_EQ(v.seconds, 10);
    EXPECT_FALSE(v.known);
    EXPECT_EQ(v.guess, anna);  // the target had none
    for (const Segment& s : after.segments) EXPECT_EQ(s.speaker, one);
    EXPECT_EQ(readFile(library), "{damaged");
}

TEST_F(CallFolder, MergingIntoANameTeachesTheLibraryAndKeepsTheTargetKnown) {
    Report report;
    report.segments = {{0, 1, one}};
    report.speakers[one] = Voice{{0, 1}, 30, false, QStringLiteral(u"Боб")};
    report.speakers[anna] = Voice{{1, 0}, 10, true, QStringLiteral(u"Вера")};
    SpeakersKit::savePrivate(report, speakersFile);
    // A library entry under the automatic label, there to be removed by the merge. Анна has none
    // yet, although the report already knows her.
    SpeakersKit::savePrivate(VoiceLibrary{{one, Voice{{1, 1}, 1, false, std::nullopt}}}, library);

    SpeakersKit::mergeSpeakers(call, voices, one, anna, true);

    const Voice target = readReport().speakers.at(anna);
    EXPECT_TRUE(target.known);
    EXPECT_FALSE(target.guess);
    EXPECT_EQ(target.seconds, 40);
    EXPECT_EQ(readReport().segments[0].speaker, anna);
    const VoiceLibrary lib = readLibrary();
    EXPECT_FALSE(lib.count(one));  // forgotten
    // The library learns just the voice merged in, {0, 1} with 30 seconds. It takes neither the
    // report's blend with its 40 seconds nor the old {1, 1} entry.
    EXPECT_EQ(lib.at(anna).embedding, (std::vector<float>{0, 1}));
    EXPECT_EQ(lib.at(anna).seconds, 30);
}

TEST_F(CallFolder, ForgettingWorksWithoutAnAnalysis) {
    SpeakersKit::savePrivate(VoiceLibrary{{anna, Voice{{1}, 1, true, std::nullopt}}, {one, Voice{{1}, 1, true, std::nullopt}}},
                             library);
    // nameSpeaker refuses to work without speakers.json, but a merge still removes the old name
    // from the library and must not create a report on the way.
    SpeakersKit::mergeSpeakers(call, voices, anna, one, true);
    EXPECT_FALSE(QFile::exists(speakersFile));
    EXPECT_EQ(readLibrary().size(), 1u);
    EXPECT_TRUE(readLibrary().count(one));
}

TEST_F(CallFolder, DropGuessClearsOnlyAnExistingSpeaker) {
    SpeakersKit::dropGuess(call, one);  // no analysis: nothing happens
    EXPECT_FALSE(QFile::exists(speakersFile));

    // Written in another form than ours, so a rewrite would show.
    const QByteArray original =
        R"({ "segments" : [], "speakers" : { "Собеседник 1" : { "embedding" : [1], "seconds" : 2, "known" : true, "guess" : "Анна" } } })";
    writeFile(speakersFile, original);
    // The file is valid but has no such speaker, so it must stay the same to the byte and not
    // merely in meaning.
    SpeakersKit::dropGuess(call, two);
    EXPECT_EQ(readFile(speakersFile), original);

    SpeakersKit::dropGuess(call, one);
    const Voice v = readReport().speakers.at(one);
    EXPECT_FALSE(v.guess);
    EXPECT_TRUE(v.known);
}

// A 16-bit PCM WAV file.
QByteArray wav(int rate, int channels, const std::vector<int16_t>& frames) {
    QByteArray out;
    // Copies the number as it lies in memory, which matches the little-endian order of WAV only on
    // a little-endian machine.
    const auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t data = uint32_t(frames.size() * 2);
    out += "RIFF";
    // The RIFF size counts all that follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of
    // the data header make 36, plus the samples.
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    // Bytes per second, 48000 * 2 * 2 = 192000 for the stereo file. The next field is the size of
    // one frame, 4 bytes there.
    u32(uint32_t(rate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    out += "data";
    u32(data);
    out.append(reinterpret_cast<const char*>(frames.data()), qsizetype(data));
    return out;
}

TEST(Naming, ReadSamplesGivesMono16kHz) {
    QTemporaryDir dir;
    const QString path = dir.filePath("one-second.wav");
    writeFile(path, wav(44100, 1, std::vector<int16_t>(44100, 8192)));  // a quarter of full scale
    const std::vector<float> samples = SpeakersKit::readSamples(path);
    // One second should give 16000 samples; the margin of 64 allows for a few more or fewer from
    // the conversion of the rate. The level is then read in the middle, away from the ends.
    EXPECT_NEAR(double(samples.size()), 16000.0, 64.0);
    EXPECT_NEAR(samples[samples.size() / 2], 0.25, 0.01);

    // 192000 samples are 96000 stereo frames, or two seconds. Channels left unmixed would give
    // about 64000 values instead of 32000.
    writeFile(path, wav(48000, 2, std::vector<int16_t>(48000 * 2 * 2, 8192)));
    EXPECT_NEAR(double(SpeakersKit::readSamples(path).size()), 32000.0, 64.0);

    writeFile(dir.filePath("bad.wav"), "not audio");
    EXPECT_ANY_THROW(SpeakersKit::readSamples(dir.filePath("bad.wav")));
}

}  // namespace
