/*
 * Pins the model catalogues, their hosts and the small rules around them to literal values. The
 * catalogue tests repeat the published entries, so a change to one needs the same change here. The
 * rest checks which entry a store recommends, when two ModelState values are equal, and which
 * download progress gets published.
 */
#include "ModelStore.h"
#include "ModelTestSupport.h"

#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

using namespace zelmor;
using Kind = ModelState::Kind;

TEST(ModelCatalog, SpeechAndLanguageEntriesAsPublished) {
    struct Row {
        const char* id;
        const char* title;
        qint64 bytes;
        int speed, quality;
    };
    const Row rows[] = {
        {"ggml-small-q5_1.bin", "Лёгкая", 190085487, 4, 1},
        {"ggml-large-v3-turbo-q5_0.bin", "Оптимальная", 574041195, 3, 3},
        {"ggml-large-v3-turbo.bin", "Точная", 1624555275, 3, 3},
        {"ggml-large-v3.bin", "Максимальная", 3095033483, 1, 4},
        {"Qwen3.5-4B-Q4_K_M.gguf", "Qwen 3.5 4B", 2740937888, 0, 0},
    };
    // Speech entries take indexes 0 to 3 and the language one 4, in the order of `rows`; the two
    // size checks below keep the loop's five indexes in range.
    const QList<WhisperModel> all = whisperCatalog() + llmCatalog();
    ASSERT_EQ(whisperCatalog().size(), 4);
    ASSERT_EQ(llmCatalog().size(), 1);
    // A SHA-256 is 32 bytes, so 64 hex digits; only the form is checked here, not the value.
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(all[i].id, QString::fromUtf8(rows[i].id));
        EXPECT_EQ(all[i].title, QString::fromUtf8(rows[i].title));
        EXPECT_EQ(all[i].bytes, rows[i].bytes);
        EXPECT_EQ(all[i].speed, rows[i].speed);
        EXPECT_EQ(all[i].quality, rows[i].quality);
        EXPECT_TRUE(hex.match(all[i].sha256).hasMatch()) << all[i].sha256.toStdString();
        EXPECT_FALSE(all[i].note.isEmpty());
    }
    // Entry 1 has 574041195 bytes against 1624555275 for entry 2, about 2.8 times less, which the
    // note rounds to three.
    EXPECT_EQ(whisperCatalog()[1].note, QStringLiteral("Сжатая версия «Точной»: занимает втрое меньше места."));
}

TEST(ModelCatalog, HostsAreHttpsFoldersOfTheHub) {
    EXPECT_EQ(whisperHost().scheme(), QStringLiteral("https"));
    // Without the trailing slash, resolving a file name against the URL would replace `main`
    // instead of adding to it.
    EXPECT_TRUE(whisperHost().path().endsWith(QStringLiteral("/ggerganov/whisper.cpp/resolve/main/")));
    EXPECT_EQ(llmHost().scheme(), QStringLiteral("https"));
    EXPECT_EQ(llmHost().path(), QStringLiteral("/unsloth/Qwen3.5-4B-GGUF/resolve/main/"));
    EXPECT_EQ(whisperHost().host(), llmHost().host());
}

TEST(ModelCatalog, RecommendedEntry) {
    test::ModelSandbox box;
    ModelStore speech(box.folder(), box.shared(), whisperHost(), whisperCatalog(), box.settings(), "model");
    ModelStore llm(box.folder(), std::nullopt, llmHost(), llmCatalog(), box.settings(), "llm");
    EXPECT_EQ(speech.recommended().id, QStringLiteral("ggml-large-v3-turbo-q5_0.bin"));
    EXPECT_EQ(llm.recommended(), llmCatalog().first());
}

TEST(ModelState, EqualityLooksAtPayloadsOnlyWhereThereAreAny) {
    EXPECT_EQ(ModelState::downloading(0.25), ModelState::downloading(0.25));
    EXPECT_NE(ModelState::downloading(0.25), ModelState::downloading(0.5));
    EXPECT_EQ(ModelState::failed("a"), ModelState::failed("a"));
    EXPECT_NE(ModelState::failed("a"), ModelState::failed("b"));
    EXPECT_NE(ModelState::absent(), ModelState::ready());
    EXPECT_NE(ModelState::checking(), ModelState::downloading(0));
    // An absent state has no payload, so a message left in the field must not make it unequal.
    ModelState stale = ModelState::absent();
    stale.message = QStringLiteral("left over");
    EXPECT_EQ(stale, ModelState::absent());
}

TEST(ModelStore, ProgressMovesInStepsOfHalfAPercent) {
    struct Case {
        ModelState current;
        qint64 written, total;
        std::optional<double> published;
    };
    // The step is measured from the current fraction: from 0.1, 103 of 1000 is 0.003 further and
    // gives nothing, 106 is 0.006 further and is published. Capping comes first: 6000 of 1000
    // counts as 1.0, which is no step from 1.0.
    const Case cases[] = {
        {ModelState::downloading(0), 100, 1000, 0.1},
        {ModelState::downloading(0.1), 103, 1000, std::nullopt},
        {ModelState::downloading(0.1), 106, 1000, 0.106},
        {ModelState::downloading(0.1), 104, 1000, std::nullopt},
        {ModelState::checking(), 1, 1000, 0.001},  // not downloading: always published
        {ModelState::downloading(0.5), 5000, 1000, 1.0},  // more than announced: capped
        {ModelState::downloading(1.0), 6000, 1000, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current.fraction << " " << c.written << "/" << c.total);
        const auto got = ModelStore::nextFraction(c.current, c.written, c.total);
        // Ends the test on a mismatch, so `c.published` is set whenever `got` is.
        ASSERT_EQ(got.has_value(), c.published.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.published);
        }
    }
}
