/*
 * Fixes how reports and voice libraries are written to disk and read back, and the vector
 * arithmetic behind the voices. savePrivate replaces a file with compact JSON that only its owner
 * can read, and leaves the old file alone when a value cannot be written. loadPrivate keeps two
 * outcomes apart: a missing file gives nothing, while one that exists but cannot be decoded throws
 * a SpeakersError with its path. normalize and blend are compared exactly, because embeddings are
 * stored as 32-bit floats and must come back unchanged.
 */
#include "SpeakersKit.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

using namespace zelmor;
using zelmor::test::readFile;
using zelmor::test::writeFile;

namespace {

// The mask removes the file type and leaves the permission bits. If stat fails, the check reports
// it and the zeroed struct gives 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}

QString damaged(const QString& path) { return QStringLiteral(u"Файл повреждён или не читается: ") + path; }

TEST(PrivateFiles, ReportIsWrittenCompactSortedAndPrivate) {
    QTemporaryDir dir;
    const QString path = dir.filePath("speakers.json");
    Report report;
    report.segments.push_back(Segment{0.5, 2.25, QStringLiteral(u"Собеседник 1")});
    report.speakers[QStringLiteral(u"Собеседник 1")] = Voice{{0.6f, 0.8f}, 1.75, false, QStringLiteral("a/b")};
    report.speakers[QStringLiteral(u"Анна")] = Voice{{1, 0}, 40, true, std::nullopt};
    // An older file that others may read stands in the way on purpose: the new one must end up
    // with 0600 and not inherit 0644.
    writeFile(path, "old");
    ::chmod(QFile::encodeName(path).constData(), 0644);

    SpeakersKit::savePrivate(report, path);

    const QByteArray bytes = readFile(path);
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_FALSE(bytes.contains('\n'));
    // Keys are in alphabetical order, which puts end before speaker before start. 2.25 and 0.5 are
    // exact in binary, so their text is certain.
    EXPECT_TRUE(bytes.startsWith(R"({"segments":[{"end":2.25,"speaker":"Собеседник 1","start":0.5}],"speakers":{)"));
    // Without a guess the key is left out and not written as null, though reading accepts null
    // too.
    EXPECT_TRUE(bytes.contains(R"("Анна":{"embedding":[1,0],"known":true,"seconds":40})")) << bytes.toStdString();
    // Slashes are escaped here, unlike in names.json.
    EXPECT_TRUE(bytes.contains(R"("guess":"a\/b")"));

    const std::optional<Report> back = SpeakersKit::loadPrivate<Report>(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->segments.size(), 1u);
    EXPECT_EQ(back->segments[0].speaker, QStringLiteral(u"Собеседник 1"));
    EXPECT_EQ(back->segments[0].end, 2.25);
    const Voice& v = back->speakers.at(QStringLiteral(u"Собеседник 1"));
    EXPECT_EQ(v.embedding, (std::vector<float>{0.6f, 0.8f}));  // 32-bit values read back exactly
    EXPECT_EQ(v.seconds, 1.75);
    EXPECT_FALSE(v.known);
    EXPECT_EQ(v.guess, QStringLiteral("a/b"));
    EXPECT_FALSE(back->speakers.at(QStringLiteral(u"Анна")).guess);
}

TEST(PrivateFiles, MissingFileReadsAsNothingAndNullGuessAsNone) {
    QTemporaryDir dir;
    EXPECT_FALSE(SpeakersKit::loadPrivate<VoiceLibrary>(dir.filePath("voices.json")));

    const QString path = dir.filePath("voices.json");
    // The unknown key "extra" must be skipped and not make the file count as damaged.
    writeFile(path, R"({"Анна":{"embedding":[1,0],"seconds":3,"known":true,"guess":null,"extra":[1]}})");
    const std::optional<VoiceLibrary> library = SpeakersKit::loadPrivate<VoiceLibrary>(path);
    ASSERT_TRUE(library);
    EXPECT_FALSE(library->at(QStringLiteral(u"Анна")).guess);
    EXPECT_TRUE(library->at(QStringLiteral(u"Анна")).known);
}

TEST(PrivateFiles, DamagedFilesFailWithThePathAndStayAsTheyAre) {
    // 1e40 is a valid JSON number and fits a double, but the largest float is about 3.4e38. It has
    // to be refused, or it would turn into infinity.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"voice without known", R"({"Анна":{"embedding":[1],"seconds":3}})"},
        {"seconds as text", R"({"Анна":{"embedding":[1],"seconds":"3","known":true}})"},
        {"known as number", R"({"Анна":{"embedding":[1],"seconds":3,"known":1}})"},
        {"guess as number", R"({"Анна":{"embedding":[1],"seconds":3,"known":true,"guess":5}})"},
        {"embedding value beyond 32 bits", R"({"Анна":{"embedding":[1e40],"seconds":3,"known":true}})"},
        {"not an object", R"([1,2])"},
        {"not JSON", "{\"Анна\":"},
        {"empty", ""},
    };
    QTemporaryDir dir;
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        const QString path = dir.filePath("voices.json");
        writeFile(path, bytes);
        try {
            SpeakersKit::loadPrivate<VoiceLibrary>(path);
            ADD_FAILURE() << "read a damaged file";
        } catch (const SpeakersError& e) {
            EXPECT_EQ(e.message, damaged(path));
            EXPECT_EQ(QString::fromUtf8(e.what()), damaged(path));
        }
        // A failed read must not repair, empty or remove the file.
        EXPECT_EQ(readFile(path), bytes);
        // The decoder's own reason, for whoever reads it, is Russian too.
        const nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (value.is_discarded()) continue;
        try {
            codec::decode<VoiceLibrary>(value);
            ADD_FAILURE() << "decoded a damaged library";
        } catch (const codec::DecodeError& e) {
            // Key names quoted in «» are Latin by nature, so they are cut out before the language
            // check.
            EXPECT_TRUE(test::isRussian(QString::fromUtf8(e.what()).remove(QRegularExpression(QStringLiteral(u"«\\w+»"))))) << e.what();
        }
    }

    // A report needs both of its keys.
    const QString report = dir.filePath("speakers.json");
    writeFile(report, R"({"segments":[]})");
    EXPECT_THROW(SpeakersKit::loadPrivate<Report>(report), SpeakersError);

    // Something that exists but is no file.
    const QString folder = dir.filePath("folder");
    // A folder at the path exists, so it must not pass for a missing file and read as nothing.
    QDir().mkdir(folder);
    try {
        SpeakersKit::loadPrivate<Report>(folder);
        ADD_FAILURE() << "read a directory";
    } catch (const SpeakersError& e) {
        EXPECT_EQ(e.message, damaged(folder));
    }
}

TEST(PrivateFiles, NonFiniteNumberIsRefusedAndTheOldFileStays) {
    QTemporaryDir dir;
    const QString path = dir.filePath("voices.json");
    writeFile(path, "{}");
    // JSON has no form for NaN or infinity, so the save must fail before it touches the old file.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        VoiceLibrary library;
        library[QStringLiteral(u"Анна")] = Voice{{1, bad}, 3, true, std::nullopt};
        EXPECT_THROW(SpeakersKit::savePrivate(library, path), std::invalid_argument);
        EXPECT_EQ(readFile(path), "{}");
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // no temporary left behind
}

TEST(PrivateFiles, WriteIntoMissingFolderThrowsTheSystemError) {
    QTemporaryDir dir;
    // Saving does not create the folders on the way to the file.
    EXPECT_THROW(SpeakersKit::savePrivate(VoiceLibrary{}, dir.filePath("no/such/voices.json")), std::system_error);
}

TEST(EmbeddingMath, NormalizeAndBlend) {
    EXPECT_EQ(normalize({3, 4}), (std::vector<float>{0.6f, 0.8f}));
    // The length is 0, and dividing by it would turn each value into NaN, so the vector comes back
    // as it is.
    EXPECT_EQ(normalize({0, 0, 0}), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(normalize({}), std::vector<float>{});
    // The NaN stays in its own place; had it entered the length used for the division, the 1 would
    // have become NaN as well.
    const std::vector<float> withNan = normalize({std::nanf(""), 1});
    EXPECT_TRUE(std::isnan(withNan[0]));
    EXPECT_EQ(withNan[1], 1.0f);

    std::vector<float> a(256), b(255);
    for (size_t i = 0; i < a.size(); ++i) a[i] = 0.01f * float(i);
    for (size_t i = 0; i < b.size(); ++i) b[i] = 1.0f;
    // The lengths 256 and 255 differ, and the result takes the shorter one.
    EXPECT_EQ(blend(a, b, 1, 1).size(), 255u);
    // blend gives the weighted sum and not an average: with weights 300 and 0 each value is 300
    // times the first vector's. Callers normalize afterwards.
    const std::vector<float> heavy = blend(a, b, 300, 0);
    for (size_t i = 0; i < heavy.size(); ++i) EXPECT_EQ(heavy[i], 300.0f * a[i]);

    // Each product is rounded to 32 bits before the sum: 0.1f·3 + 0.2f·7 in float steps.
    const float p1 = 3.0f * 0.1f;
    const float p2 = 7.0f * 0.2f;
    // The sum is about 1.7, but the comparison is exact, so adding up in double precision or
    // fusing the steps could differ in the last bit.
    EXPECT_EQ(blend({0.1f}, {0.2f}, 3, 7), (std::vector<float>{p1 + p2}));
}

}  // namespace
