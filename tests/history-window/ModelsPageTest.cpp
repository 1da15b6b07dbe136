/*
 * Checks the models page and the download card against real model stores that fetch from a
 * loopback server. The page is built over both stores, while the card is built over the
 * transcription store alone, so an action taken through one is visible through the other only for
 * transcription models. Downloads run asynchronously: a test sets a server route, starts the
 * download, waits for it to settle, and only then reads the rows. Stopping, choosing and removing
 * are checked straight after the call, without a wait.
 */
#include "ModelStore.h"
#include "ModelTestSupport.h"
#include "ModelsPage.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;
using Mode = Route::Mode;

namespace {

// These ids serve as server route names and as file names in the models folder, so the deletion
// check can build a path from one.
const QString light = QStringLiteral("ggml-small-q5_1.bin");
const QString optimal = QStringLiteral("ggml-large-v3-turbo-q5_0.bin");
const QString llmId = QStringLiteral("llm.gguf");

// Both stores of the application over a loopback model server, with the page and the card.
class ModelsPageTest : public ::testing::Test {
protected:
    // The body sizes decide the texts expected below: 300 * 1024 = 307200 bytes is shown as 307 КБ
    // and 2 * 1024 * 1024 = 2097152 bytes as 2,1 МБ, because the sizes are written in decimal
    // units.
    ModelsPageTest()
        : lightBody(randomBytes(300 * 1024, 1)), optimalBody(randomBytes(2 * 1024 * 1024, 2)), llmBody(randomBytes(1500, 3)) {
        WhisperModel l = testModel(light, lightBody, 1);
        l.speed = 4;
        WhisperModel o = testModel(optimal, optimalBody, 3);
        WhisperModel m = testModel(llmId, llmBody);
        // With both values at zero the row must report no marks, which NothingInstalled checks.
        m.speed = m.quality = 0;
        // The list order fixes the row numbers used in the tests: light is row 0 and optimal is
        // row 1 of section 0. Both stores share one folder and one settings object and differ in
        // their last argument.
        store = std::make_unique<ModelStore>(box.folder(), box.shared(), server.host(), QList{l, o}, box.settings(),
                                             QStringLiteral("model"));
        llm = std::make_unique<ModelStore>(box.folder(), std::nullopt, server.host(), QList{m}, box.settings(),
                                           QStringLiteral("llm"));
        page = std::make_unique<ModelsPage>(*store, *llm);
        offer = std::make_unique<ModelOffer>(*store);
    }
    // Reads a fresh copy of the row on each call, so a map kept from before an action does not
    // follow it; call this again after a change. Both indexes must exist. A key missing from the
    // map reads as an empty string or false.
    QVariantMap row(int section, int index) const {
        return page->sections()[section].toMap()["rows"].toList()[index].toMap();
    }
    // Waits until the task is gone and the check of the file is over, since the end of the
    // transfer alone does not make the model ready. A failed download settles too, so callers must
    // still test the outcome.
    bool settled(ModelStore& s, const QString& id) {
        return waitUntil([&] { return !s.tasks().contains(id) && s.state(id).kind != ModelState::Kind::Checking; });
    }

    // The order of these members matters: the sandbox and the server are built before the stores
    // that use them and destroyed after them, and the page and the card go before the stores they
    // were built from.
    ModelSandbox box;
    ModelServer server;
    QByteArray lightBody, optimalBody, llmBody;
    std::unique_ptr<ModelStore> store, llm;
    std::unique_ptr<ModelsPage> page;
    std::unique_ptr<ModelOffer> offer;
};

}  // namespace

// Cutting must keep 0.999 at 99% so that 100% appears only at the end, yet 0.29 must give 29%
// although 0.29 * 100 is slightly below 29 in double arithmetic, where a bare cast would give 28.
TEST(ModelsPageTexts, StopTextCutsTowardZero) {
    const struct {
        double fraction;
        const char* text;
    } cases[] = {{0, "0% · Стоп"}, {0.37, "37% · Стоп"}, {0.29, "29% · Стоп"}, {0.999, "99% · Стоп"}, {1, "100% · Стоп"}};
    for (const auto& c : cases) EXPECT_EQ(stopText(c.fraction), QString::fromUtf8(c.text)) << c.fraction;
}

TEST_F(ModelsPageTest, NothingInstalled) {
    const QVariantList sections = page->sections();
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].toMap()["title"].toString(), QStringLiteral(u"Модель расшифровки"));
    EXPECT_EQ(sections[0].toMap()["footer"].toString(), QString());
    EXPECT_EQ(sections[1].toMap()["title"].toString(), QStringLiteral(u"Модель для саммари и задач"));
    EXPECT_EQ(sections[1].toMap()["footer"].toString(),
              QStringLiteral(u"Работает на этом компьютере, записи никуда не отправляются. Занято моделями Zelmor: 0 КБ."));
    const QVariantMap first = row(0, 0);
    EXPECT_EQ(first["control"].toString(), QStringLiteral("download"));
    EXPECT_EQ(first["size"].toString(), QStringLiteral(u"307 КБ"));
    EXPECT_EQ(first["subtitle"].toString(), QStringLiteral(u"Файл для проверки."));
    EXPECT_TRUE(first["marks"].toBool());
    EXPECT_EQ(first["speedText"].toString(), QStringLiteral(u"Скорость: 4 из 4"));
    EXPECT_FALSE(row(1, 0)["marks"].toBool());  // the language model has no marks

    // The card offers the optimal model while nothing is downloaded.
    EXPECT_TRUE(offer->shown());
    EXPECT_EQ(offer->entryId(), optimal);
    EXPECT_EQ(offer->control(), QStringLiteral("download"));
    EXPECT_EQ(offer->downloadText(), QStringLiteral(u"Скачать · 2,1 МБ"));
    EXPECT_FALSE(offer->failed());
    QStringList opened;
    offer->openAll();  // no callback: nothing
    offer->openPage = [&](const QString& anchor) { opened << anchor; };
    offer->openAll();
    EXPECT_EQ(opened, QStringList{"#models"});
}

TEST_F(ModelsPageTest, DownloadProgressStopAndDelete) {
    // The held reply keeps this download unfinished until release(), so the checks of the running
    // state cannot race with its end.
    server.route(light, {200, lightBody, Mode::Hold});
    server.route(optimal, {200, optimalBody});
    int changes = 0;
    QObject::connect(page.get(), &ModelsPage::changed, [&] { ++changes; });

    // A download started on the page: the card follows it instead of its recommendation.
    page->download(0, light);
    ASSERT_TRUE(waitUntil([&] { return store->state(light).fraction > 0.4; }));
    EXPECT_GT(changes, 0);
    EXPECT_EQ(offer->entryId(), light);
    EXPECT_EQ(offer->control(), QStringLiteral("progress"));
    // The share received so far is not fixed, so the expected label is computed from the store's
    // current fraction.
    EXPECT_EQ(offer->stopLabel(), stopText(store->state(light).fraction));
    const QVariantMap running = row(0, 0);
    EXPECT_EQ(running["control"].toString(), QStringLiteral("progress"));
    EXPECT_EQ(running["stopText"].toString(), stopText(store->state(light).fraction));

    // The card's stop ends it without a message.
    offer->stop();
    // A stopped download goes back to "download", not to the "retry" that a failure gives, and the
    // card returns to its own recommendation.
    EXPECT_EQ(row(0, 0)["control"].toString(), QStringLiteral("download"));
    EXPECT_EQ(offer->entryId(), optimal);
    server.release();

    // The card's download: verified, selected, and the card goes away.
    offer->download();
    ASSERT_TRUE(settled(*store, optimal));
    EXPECT_EQ(row(0, 1)["control"].toString(), QStringLiteral("ready"));
    EXPECT_TRUE(row(0, 1)["selected"].toBool());
    EXPECT_FALSE(offer->shown());
    // The footer of the language section counts transcription models too. The stopped download
    // adds nothing: even 40% of its 307200 bytes would have raised the total to 2,2 МБ.
    EXPECT_EQ(page->sections()[1].toMap()["footer"].toString(),
              QStringLiteral(u"Работает на этом компьютере, записи никуда не отправляются. Занято моделями Zelmor: 2,1 МБ."));

    // A second installed model is offered for choosing; choosing moves "Выбрана" at once.
    server.route(light, {200, lightBody});
    page->download(0, light);
    ASSERT_TRUE(settled(*store, light));
    EXPECT_EQ(row(0, 0)["control"].toString(), QStringLiteral("ready"));
    page->choose(0, light);
    EXPECT_TRUE(row(0, 0)["selected"].toBool());
    EXPECT_FALSE(row(0, 1)["selected"].toBool());

    // Deleting the selected model: the other one is chosen; deleting that too brings the card back.
    page->remove(0, light);
    EXPECT_FALSE(QFileInfo::exists(box.folder() + '/' + light));
    EXPECT_EQ(row(0, 0)["control"].toString(), QStringLiteral("download"));
    EXPECT_TRUE(row(0, 1)["selected"].toBool());
    // The card stays hidden because one transcription model is still installed, even though the
    // one just deleted was the selected one.
    EXPECT_FALSE(offer->shown());
    page->remove(0, optimal);
    EXPECT_FALSE(row(0, 1)["selected"].toBool());
    EXPECT_TRUE(offer->shown());
}

TEST_F(ModelsPageTest, FailedDownloadShowsItsMessage) {
    server.route(optimal, {404, "no"});
    offer->download();
    ASSERT_TRUE(settled(*store, optimal));
    const QVariantMap failed = row(0, 1);
    ASSERT_TRUE(failed["failed"].toBool());
    // The same failure reads differently in the two places: the page's control becomes "retry",
    // while the card keeps "download" and reports the failure separately.
    EXPECT_EQ(failed["control"].toString(), QStringLiteral("retry"));
    EXPECT_EQ(failed["subtitle"].toString(), store->state(optimal).message);
    // Without this, the comparison above would also pass if both texts were empty.
    EXPECT_FALSE(failed["subtitle"].toString().isEmpty());
    // The card shows the failure of its entry, with the download offered again.
    EXPECT_TRUE(offer->failed());
    EXPECT_EQ(offer->subtitle(), store->state(optimal).message);
    EXPECT_EQ(offer->control(), QStringLiteral("download"));
    // The language model's failure never reaches the card.
    server.route(llmId, {404, "no"});
    page->download(1, llmId);
    ASSERT_TRUE(settled(*llm, llmId));
    EXPECT_TRUE(row(1, 0)["failed"].toBool());
    EXPECT_EQ(offer->entryId(), optimal);
}
