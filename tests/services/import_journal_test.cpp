// The import journal holds only files not yet in the library: what reached the library leaves it
// at every start and in the pass that finishes an import, and a track the DJ deletes leaves it at
// once, so a cut-short import never brings it back.

#include <QTest>

#include "import_run_fixture.h"

#include "platform/preference_store.h"
#include "services/import_journal.h"
#include "services/library_track_removal.h"
#include "support/refused_store.h"
#include "support/test_root.h"
#include "ui/desktop/settings/settings_actions.h"
#include "utils/track_id.h"

namespace {

class ImportJournalTest : public ImportRunFixture {
protected:
    QStringList stored() {
        settleWrites(test.prefs());
        return test.prefs().getStringList(QString::fromLatin1(ImportJournal::kKey)).value_or(QStringList{});
    }
    // What an import cut short by the program's end leaves: its files listed, some of them
    // already in the stored library.
    void cutShortWith(const QStringList& listed) {
        root().get<ImportJournal>().add(listed);
        settleWrites(test.prefs());
        QCoro::waitFor(library().saveToDisk());
        test.restart();
        configure();
        QCoro::waitFor(library().loadFromDisk());
    }
};

TEST_F(ImportJournalTest, FilesAlreadyInTheLibraryLeaveTheJournalAtStartAndWhenFinishing) {
    const QString in1 = write(QStringLiteral("in1.mp3"), QByteArray(100, 'a'));
    const QString in2 = write(QStringLiteral("in2.mp3"), QByteArray(200, 'b'));
    const QString pending = write(QStringLiteral("pending.mp3"), QByteArray(300, 'c'));
    import({in1, in2});
    ASSERT_EQ(library().state().size(), 2);
    cutShortWith({in1, pending, in2});

    // The start's question counts and keeps only what is missing.
    EXPECT_EQ(QCoro::waitFor(controller().unfinishedImports()), QStringList{pending});
    EXPECT_EQ(stored(), QStringList{pending});

    QCoro::waitFor(controller().finishUnfinishedImports());
    EXPECT_EQ(state().succeeded, 1);
    EXPECT_EQ(library().state().size(), 3);
    EXPECT_TRUE(stored().isEmpty());

    // A journal of files all in the library is emptied by the finishing pass itself.
    cutShortWith({in1, in2});
    QCoro::waitFor(controller().finishUnfinishedImports());
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(engine.uploads(), 3);
}

TEST_F(ImportJournalTest, ATrackDeletedAfterAnInterruptedImportIsNotOfferedAgain) {
    const QString kept = write(QStringLiteral("kept.mp3"), QByteArray(100, 'a'));
    const QString deleted = write(QStringLiteral("deleted.mp3"), QByteArray(200, 'b'));
    import({kept, deleted});
    // The program ends before the journal is trimmed; in the same session the DJ deletes a track.
    root().get<ImportJournal>().add({kept, deleted});
    QCoro::waitFor(removeTracksFromLibrary(root(), {generateTrackId(deleted)}));
    EXPECT_EQ(stored(), QStringList{kept});

    test.restart();
    configure();
    QCoro::waitFor(library().loadFromDisk());
    EXPECT_TRUE(QCoro::waitFor(controller().unfinishedImports()).isEmpty());
    EXPECT_FALSE(library().state().contains(generateTrackId(deleted)));

    // Deleting the whole library from the settings takes every file of it off the list too.
    root().get<ImportJournal>().add({kept});
    ASSERT_TRUE(QCoro::waitFor(SettingsActions::deleteAllAnalyses(root())));
    EXPECT_TRUE(stored().isEmpty());
}

// The journal is the program's own bookkeeping, however it is reached (deleting tracks reaches it
// without any import): a write of it the disk refuses is written again, but is no change of the DJ's.
TEST(ImportJournalStore, ARefusedWriteOfTheJournalIsNoChangeOfTheDJs) {
    TestRoot t;
    ImportJournal& journal = t.root().get<ImportJournal>();
    refuseStoreWrites(t.storePath());
    journal.add({QStringLiteral("/music/a.mp3")});
    // The refusal is told a moment after the write is handed over.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return t.prefs().unsavedReason(QString::fromLatin1(ImportJournal::kKey)).has_value(); },
        60000));
    EXPECT_EQ(t.prefs().unsaved().count, 0);
    liftStoreRefusal(t.storePath());
    EXPECT_TRUE(QCoro::waitFor(t.prefs().retryUnsaved()));
}

} // namespace
