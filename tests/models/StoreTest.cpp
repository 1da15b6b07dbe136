/*
 * Checks how ModelStore decides what is installed and selected, how it deletes to the Trash and
 * how it takes over a model from the shared folder. The first fixture uses the real catalogue with
 * sparse files, which match by size alone; the adoption fixture has a small catalogue of real
 * bytes, because a clone's digest is checked. Tests arrange folders and settings before they open
 * a store, since its constructor picks the selection and starts the adoption. Stored keys are read
 * back through a separate settings object.
 */
#include "ModelStore.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStorageInfo>
#include <functional>
#include <memory>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace zelmor;
using namespace zelmor::test;
using Kind = ModelState::Kind;

namespace {

const QString small = QStringLiteral("ggml-small-q5_1.bin");
const QString turboQ5 = QStringLiteral("ggml-large-v3-turbo-q5_0.bin");
const QString turbo = QStringLiteral("ggml-large-v3-turbo.bin");
const QString large = QStringLiteral("ggml-large-v3.bin");
// The start of the line on stderr that reports a failed adoption; the tests look for it and, where
// nothing should be tried, for its absence.
const QString adoptionFailure = QStringLiteral("Zelmor: модель SuperWhisper не скопирована: ");

// Gives -1 for an id outside the catalogue, a size no file can have.
qint64 sizeOf(const QString& id) {
    for (const WhisperModel& e : whisperCatalog())
        if (e.id == id) return e.bytes;
    return -1;
}

class SpeechStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<ModelStore> open() {
        return std::make_unique<ModelStore>(box.folder(), box.shared(), whisperHost(), whisperCatalog(),
                                            box.settings(), QStringLiteral("model"));
    }
    // Files of the home volume go to the data home's Trash, others to their volume's own.
    QString trash() const {
        if (QStorageInfo(box.root()) == QStorageInfo(QDir::homePath())) return box.dataHome() + QStringLiteral("/Trash");
        const QString top = QStorageInfo(box.root()).rootPath();
        const QString own = top + QStringLiteral("/.Trash/") + QString::number(::getuid());
        // For user 1000 on a volume mounted at /mnt this is /mnt/.Trash/1000 if that folder
        // exists, otherwise /mnt/.Trash-1000.
        return QFileInfo(own).isDir() ? own : top + QStringLiteral("/.Trash-") + QString::number(::getuid());
    }
    // A delta of -1 or +1 makes a file with the right name that must not count as installed.
    void install(const QString& id, qint64 delta = 0) { makeSparseFile(box.folder() + '/' + id, sizeOf(id) + delta); }
    void offer(const QString& id) { makeSparseFile(box.shared() + '/' + id, sizeOf(id)); }
    QVariant stored(const QString& key) { return box.reopenSettings()->value(key); }

    ModelSandbox box;
};

}  // namespace

TEST_F(SpeechStoreTest, InstalledMeansTheExactSizeAndTheBestInstalledIsSelected) {
    struct Case {
        QStringList installed;
        QString expected;
    };
    // Each row adds a better model to the one before, so the expected selection moves on with it.
    const Case cases[] = {
        {{}, QString()},
        {{small}, small},
        {{small, turboQ5}, turboQ5},
        {{small, turboQ5, turbo}, turbo},  // equal quality: the larger file
        {{small, turboQ5, turbo, large}, large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed.join(' ').toStdString());
        // Files of the row before would otherwise still count as installed.
        QDir(box.folder()).removeRecursively();
        // The store has to drop this value and store its own choice, except in the last row, where
        // the model is installed and is also the best.
        box.settings().setValue("model", large);  // stored, but not installed
        for (const QString& id : c.installed) install(id);
        auto store = open();
        EXPECT_EQ(store->selected(), c.expected);
        EXPECT_EQ(stored("model").toString(), c.expected);
        for (const WhisperModel& e : whisperCatalog())
            EXPECT_EQ(store->state(e.id).kind, c.installed.contains(e.id) ? Kind::Ready : Kind::Absent);
    }

    // One byte off either way is not the model.
    QDir(box.folder()).removeRecursively();
    // Both names are in the catalogue, so the size alone is what rules them out.
    install(small, -1);
    install(turbo, +1);
    auto store = open();
    EXPECT_EQ(store->state(small).kind, Kind::Absent);
    EXPECT_EQ(store->installedURL(small), std::nullopt);
    EXPECT_EQ(store->installedURL(turbo), std::nullopt);
    EXPECT_EQ(store->installedURL(QStringLiteral("unknown.bin")), std::nullopt);
    EXPECT_EQ(store->selected(), QString());

    // Installed behind the back of a store that is already open, without any call that would tell
    // it.
    install(turboQ5);
    EXPECT_EQ(store->installedURL(turboQ5), box.folder() + '/' + turboQ5);  // looks at the disk every time
}

TEST_F(SpeechStoreTest, SelectionIsStoredAtOnceAndReadAtTheNextStart) {
    install(small);
    install(large);
    box.settings().setValue("model", small);
    {
        auto store = open();
        EXPECT_EQ(store->selected(), small);  // installed: kept, although not the best
        int changes = 0;
        // Connected after the constructor has made its choice, so exactly one change is expected,
        // the one from setSelected().
        QObject::connect(store.get(), &ModelStore::selectedChanged, [&] { ++changes; });
        store->setSelected(large);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(stored("model").toString(), large);
    }
    // Declared before the store that refers to it, so it is destroyed after it.
    auto next = box.reopenSettings();
    ModelStore again(box.folder(), box.shared(), whisperHost(), whisperCatalog(), *next, "model");
    EXPECT_EQ(again.selected(), large);
}

// The selection walks down as models go: large, then turbo, then none. Deleting small in between
// must not move it.
TEST_F(SpeechStoreTest, DeleteMovesToTheTrashAndChoosesAgain) {
    install(small);
    install(turbo);
    install(large);
    auto store = open();
    ASSERT_EQ(store->selected(), large);
    // A data home that does not exist yet gets its Trash made.
    QDir(box.dataHome()).removeRecursively();

    store->deleteModel(large);
    EXPECT_FALSE(QFileInfo::exists(box.folder() + '/' + large));
    // The Trash keeps the file under "files" and a record of the same name under "info"; a sparse
    // file still reports its full size there.
    EXPECT_EQ(QFileInfo(trash() + "/files/" + large).size(), sizeOf(large));
    EXPECT_TRUE(QFileInfo::exists(trash() + "/info/" + large + ".trashinfo"));
    EXPECT_EQ(store->state(large).kind, Kind::Absent);
    EXPECT_EQ(store->selected(), turbo);
    EXPECT_EQ(stored("model").toString(), turbo);

    store->deleteModel(small);  // not the selection: it stays
    EXPECT_EQ(store->state(small).kind, Kind::Absent);
    EXPECT_EQ(store->selected(), turbo);

    // Deleting an absent model must not turn its state into a failure.
    store->deleteModel(large);  // nothing there any more: nothing happens
    EXPECT_EQ(store->state(large).kind, Kind::Absent);

    store->deleteModel(turbo);
    EXPECT_EQ(store->selected(), QString());
    // With nothing left to choose, the stored name of the deleted model has to be emptied too, or
    // the next start would read it.
    EXPECT_EQ(stored("model").toString(), QString());
    EXPECT_EQ(store->ownBytes(), 0);
}

// The model's row shows why, in Russian, and the model stays installed and chosen.
TEST_F(SpeechStoreTest, DeleteThatCannotReachTheTrashKeepsFileAndSelection) {
    // The first case blocks the Trash in the data home, which hinders nothing when the files go to
    // a Trash on another volume.
    if (QStorageInfo(box.root()) != QStorageInfo(QDir::homePath()))
        GTEST_SKIP() << "the files here are trashed on their own volume, not in the data home";
    const struct {
        const char* what;
        // Called once the model is installed and the store is open. The hindrance lasts as long as
        // the returned object; null means there is nothing to hold.
        std::function<std::unique_ptr<Unremovable>()> hinder;  // a file it holds unremovable, if any
    } cases[] = {
        // The Trash lives under the data home; a plain file there makes it impossible to create.
        {"no Trash can be made",
         [&] {
             QDir(box.dataHome()).removeRecursively();
             writeFile(box.dataHome(), "not a folder");
             return std::unique_ptr<Unremovable>();
         }},
        {"the file cannot be moved", [&] { return std::make_unique<Unremovable>(box.folder() + '/' + large); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the plain file that the first case leaves here, so that in the second case the
        // Trash can be made and only the model file itself resists. On a folder this does nothing.
        QFile::remove(box.dataHome());
        install(large);
        auto store = open();
        ASSERT_EQ(store->selected(), large);
        // Lives to the end of the round, so the file stays unremovable during the deletion and the
        // checks after it.
        const std::unique_ptr<Unremovable> held = c.hinder();
        if (held && !held->works()) GTEST_SKIP() << "no way to make a file unremovable here";

        store->deleteModel(large);
        EXPECT_EQ(store->state(large).kind, Kind::Failed);
        EXPECT_TRUE(isRussian(store->state(large).message)) << store->state(large).message.toStdString();
        // A failed deletion is a message on the row, not a loss: the state is Failed while the
        // file still counts as installed.
        EXPECT_TRUE(store->installedURL(large).has_value());
        EXPECT_EQ(store->selected(), large);
        // The model must not end up in a "files" folder under the working directory in place of
        // the Trash.
        EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/files/" + large));
    }
}

TEST_F(SpeechStoreTest, AdoptionThatCannotCloneWritesNothingAndIsTriedAgain) {
    offer(large);
    offer(small);
    box.settings().setValue("model", large);
    // A file of the chosen name already there (of another size, so not installed) stops any clone.
    install(large, -1);

    // The second start shows that a failed attempt is not remembered as done: the same message has
    // to appear again.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        // Capturing starts before the store is made, because the adoption fails inside its
        // constructor.
        StderrCapture log;
        auto store = open();
        EXPECT_TRUE(log.text().contains(adoptionFailure)) << log.text().toStdString();
        // Either key would mislead later starts: "model.adopted" stops further attempts, and
        // "model.clone" names a file as shared.
        EXPECT_FALSE(stored("model.adopted").isValid());
        EXPECT_FALSE(stored("model.clone").isValid());
        // The file that stood in the way is left as it was, one byte short.
        EXPECT_EQ(QFileInfo(box.folder() + '/' + large).size(), sizeOf(large) - 1);
        EXPECT_EQ(store->state(large).kind, Kind::Absent);
        EXPECT_EQ(store->sharedBytes(), 0);
        // The store drops a selection that is not installed, so the second round needs it set
        // again to start from the same point.
        box.settings().setValue("model", large);
    }
}

TEST_F(SpeechStoreTest, AdoptionOnAFileSystemWithoutClones) {
    // The opposite condition to the one in AdoptionTest, so on a given file system either this
    // test or those run.
    if (canClone(box.folder())) GTEST_SKIP() << "this file system clones; the success test covers it";
    offer(large);
    offer(small);
    box.settings().setValue("model", large);
    StderrCapture log;
    auto store = open();
    EXPECT_TRUE(log.text().contains(adoptionFailure)) << log.text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(box.folder() + '/' + large));  // no half-made clone
    EXPECT_FALSE(stored("model.adopted").isValid());
    EXPECT_FALSE(stored("model.clone").isValid());
    // The small model was offered as well, but a failed clone must not end in a selection without
    // a file.
    EXPECT_EQ(store->selected(), QString());
}

// Two separate reasons to leave the shared folder alone: first an installed selection, then the
// "model.adopted" key with a selection that is missing.
TEST_F(SpeechStoreTest, NoAdoptionWhileTheSelectionIsInstalledOrOnceDone) {
    offer(large);
    install(small);
    box.settings().setValue("model", small);
    {
        StderrCapture log;
        auto store = open();
        EXPECT_FALSE(log.text().contains(adoptionFailure));
        EXPECT_EQ(store->selected(), small);
    }
    EXPECT_FALSE(QFileInfo::exists(box.folder() + '/' + large));

    // Large is chosen, offered and not installed, so the key set next is all that prevents its
    // adoption; the store falls back to the installed small model.
    box.settings().setValue("model", large);
    box.settings().setValue("model.adopted", true);
    StderrCapture log;
    auto store = open();
    EXPECT_FALSE(log.text().contains(adoptionFailure));
    EXPECT_FALSE(QFileInfo::exists(box.folder() + '/' + large));
    EXPECT_EQ(store->selected(), small);
}

namespace {

// Adoption on a catalogue whose files can be made whole here: the choice, the check of the clone's
// digest and the keys.
class AdoptionTest : public ::testing::Test {
protected:
    // The seeds 1 to 4 follow the order of the list, which body() relies on. The two turbo entries
    // share quality 3 and differ in size, so that the tie between them is decided by the larger
    // file.
    AdoptionTest()
        : catalog{testModel("small.bin", randomBytes(40 * 1024, 1), 1), testModel("turbo-q5.bin", randomBytes(50 * 1024, 2), 3),
                  testModel("turbo.bin", randomBytes(60 * 1024, 3), 3), testModel("large.bin", randomBytes(70 * 1024, 4), 4)} {}
    void SetUp() override {
        // A skip in SetUp() keeps the test body from running as well.
        if (!canClone(box.folder())) GTEST_SKIP() << "the file system here cannot clone files";
    }
    std::unique_ptr<ModelStore> open() {
        return std::make_unique<ModelStore>(box.folder(), box.shared(), whisperHost(), catalog, box.settings(),
                                            QStringLiteral("model"));
    }
    // Rebuilds the bytes from the entry's place in the list: "turbo.bin" has index 2, so seed 3
    // and 60 * 1024 bytes. Reordering the catalogue without its seeds would break the digests.
    QByteArray body(const QString& id) const { return randomBytes(int(entry(id).bytes), quint32(catalog.indexOf(entry(id)) + 1)); }
    WhisperModel entry(const QString& id) const {
        for (const WhisperModel& e : catalog)
            if (e.id == id) return e;
        return {};
    }
    // The other program's file: its published bytes, or as many other bytes.
    void offer(const QString& id, bool damaged = false) {
        QDir().mkpath(box.shared());
        // The damaged form has the right length, so only the digest can tell it from the real one.
        writeFile(box.shared() + '/' + id, damaged ? QByteArray(int(entry(id).bytes), 'z') : body(id));
    }
    // Waits until the store has checked what it adopts.
    bool settled(ModelStore& store) {
        // Only a running check holds this back, so a store that adopts nothing is settled at once;
        // the result is false if the wait runs out.
        return waitUntil([&] {
            for (const WhisperModel& e : catalog)
                if (store.state(e.id).kind == Kind::Checking) return false;
            return true;
        });
    }
    QVariant stored(const QString& key) { return box.reopenSettings()->value(key); }
    QStringList files() const { return QDir(box.folder()).entryList(QDir::Files); }

    ModelSandbox box;
    QList<WhisperModel> catalog;
};

}  // namespace

TEST_F(AdoptionTest, ClonesTheStoredSelectionOrTheBestCandidate) {
    struct Case {
        QStringList offered;
        QString storedSelection;
        QString adopted;
    };
    // The first two rows offer the same files and differ in the stored choice, which wins even
    // over a better model; the last row has no choice and falls to the best one offered.
    const Case cases[] = {
        {{"large.bin", "small.bin"}, "large.bin", "large.bin"},
        {{"large.bin", "small.bin"}, "small.bin", "small.bin"},
        {{"turbo-q5.bin", "turbo.bin"}, QString(), "turbo.bin"},  // equal quality: the larger file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adopted.toStdString());
        QDir(box.folder()).removeRecursively();
        QDir(box.shared()).removeRecursively();
        // Also removes "model.adopted" from the row before, which would stop this row's adoption.
        box.settings().clear();
        for (const QString& id : c.offered) offer(id);
        if (!c.storedSelection.isEmpty()) box.settings().setValue("model", c.storedSelection);
        {
            auto store = open();
            ASSERT_TRUE(settled(*store));
            EXPECT_EQ(store->selected(), c.adopted);
            EXPECT_EQ(store->state(c.adopted).kind, Kind::Ready);
            EXPECT_TRUE(store->isShared(c.adopted));
            // A clone shares its blocks with the other program's file, so its size counts as
            // shared and adds nothing to the store's own.
            EXPECT_EQ(store->sharedBytes(), entry(c.adopted).bytes);
            EXPECT_EQ(store->ownBytes(), 0);
            EXPECT_EQ(stored("model.adopted").toBool(), true);
            EXPECT_EQ(stored("model.clone").toString(), c.adopted);
            EXPECT_EQ(stored("model").toString(), c.adopted);
            EXPECT_EQ(files(), QStringList{c.adopted});
        }
        // Later starts adopt nothing more, even with the selection gone.
        QFile::remove(box.folder() + '/' + c.adopted);
        StderrCapture log;
        auto store = open();
        EXPECT_TRUE(settled(*store));
        EXPECT_EQ(files(), QStringList());
        EXPECT_EQ(store->selected(), QString());
        EXPECT_FALSE(log.text().contains(adoptionFailure));
    }
}

// A file of the right size whose bytes are not the published ones is never installed nor
// selected, and is not read again at the next start.
TEST_F(AdoptionTest, AFileOfTheRightSizeButOtherBytesIsNotAdopted) {
    // The intact small model is offered too, to show that the store does not turn to it after the
    // chosen one fails the check.
    offer("large.bin", true);
    offer("small.bin");
    box.settings().setValue("model", "large.bin");
    {
        StderrCapture log;
        auto store = open();
        // Asked before the wait: a clone must not count as installed while its check is still
        // open.
        EXPECT_FALSE(store->installedURL("large.bin").has_value());
        ASSERT_TRUE(settled(*store));
        EXPECT_TRUE(log.text().contains(adoptionFailure)) << log.text().toStdString();
        EXPECT_FALSE(store->installedURL("large.bin").has_value());
        // A rejected clone leaves the row as if nothing had been tried; the reason goes to stderr,
        // not into a Failed state.
        EXPECT_EQ(store->state("large.bin").kind, Kind::Absent);
        EXPECT_EQ(store->selected(), QString());
        EXPECT_EQ(store->sharedBytes(), 0);
        EXPECT_EQ(files(), QStringList());  // neither the file nor its clone under another name
        EXPECT_FALSE(stored("model.clone").isValid());
        // Unlike a clone that could not be made, a wrong digest does settle the matter, so the
        // second start below neither reads the file nor reports it again.
        EXPECT_EQ(stored("model.adopted").toBool(), true);
    }
    StderrCapture log;
    auto store = open();
    EXPECT_TRUE(settled(*store));
    EXPECT_FALSE(log.text().contains(adoptionFailure));
    EXPECT_EQ(files(), QStringList());
}

// The language model's store gets no shared folder, so it must neither adopt nor count its file as
// shared.
TEST(LanguageModelStore, NeverShared) {
    ModelSandbox box;
    const WhisperModel llm = llmCatalog().first();
    makeSparseFile(box.folder() + '/' + llm.id, llm.bytes);
    // A file of the same name and size where a speech store would look; it must make no difference
    // here.
    makeSparseFile(box.shared() + '/' + llm.id, llm.bytes);
    box.settings().setValue("llm.clone", llm.id);  // even a stray key does not make it shared
    ModelStore store(box.folder(), std::nullopt, llmHost(), llmCatalog(), box.settings(), "llm");
    EXPECT_EQ(store.selected(), llm.id);
    EXPECT_FALSE(store.isShared(llm.id));
    EXPECT_EQ(store.sharedBytes(), 0);
    // The sparse file counts with its full length, not with the blocks it takes on the disk.
    EXPECT_EQ(store.ownBytes(), llm.bytes);
    // Without a shared folder no adoption is tried, so none may be recorded as done.
    EXPECT_FALSE(box.reopenSettings()->contains("llm.adopted"));
}
