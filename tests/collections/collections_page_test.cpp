/*
 * Drives the collections page through a real window and checks what it shows against the services
 * behind it. A library change or an edit passes through CollectionSourceTracksProvider to
 * CollectionMatchesNotifier, whose counts end up in the tiles' second lines. Part of that work
 * runs in workers, so tests wait for a condition before they check what depends on it. Dialogs are
 * coroutines: a test starts one, keeps its task, acts on the open dialog and waits for the task
 * last. Tracks get their ids from their position, which lets tests name the expected rows.
 */
#include "collections_fixture.h"

#include "l10n/locale_notifier.h"
#include "providers/desktop_player_notifier.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_table_state.h"
#include "providers/track_overrides_provider.h"
#include "support/blocked_workers.h"
#include "ui/desktop/collections/collection_widgets.h"
#include "ui/desktop/collections/smart_collection_editor.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/tinted_pill.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The id is the position in the list and the energy stays at the fixture's default of 6. For
// example {120, 130} gives t0 at 120 BPM and t1 at 130. A second list reuses the ids from t0 on.
QList<TrackSpec> tracksAt(const QList<double>& bpms) {
    QList<TrackSpec> specs;
    for (int i = 0; i < bpms.size(); ++i) {
        specs.append(CollectionsFixture::track(QStringLiteral("t%1").arg(i), bpms[i]));
    }
    return specs;
}

QString labelText(QWidget* parent, const char* name) {
    auto* label = parent->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace

// Neither tracks nor collections are set, so both halves of the page have to show their empty
// state: the list offers its two buttons, the right side asks for a selection.
TEST(CollectionsPage, EmptyStatesInBothLanguages) {
    for (const char* language : {"en", "es"}) {
        CollectionsFixture f(language);
        SmartCollectionsScreen& screen = f.openScreen();
        QWidget* empty = screen.listPanel()->findChild<QWidget*>(QStringLiteral("collectionsEmptyList"));
        ASSERT_NE(empty, nullptr);
        auto* create = empty->findChild<CollectionActionButton*>(QStringLiteral("createNewButton"));
        auto* presets = empty->findChild<CollectionActionButton*>(QStringLiteral("usePresetsButton"));
        ASSERT_TRUE(create && presets);
        // One side is made a std::string so that the texts are compared; two const char pointers
        // would be compared by address.
        EXPECT_EQ(create->label(), language == std::string("en") ? QStringLiteral("Create new") : QStringLiteral("Crear nueva"));
        EXPECT_FALSE(screen.showsTracks());
        EXPECT_EQ(labelText(screen.emptyState(), "emptyStateTitle"),
                  language == std::string("en") ? QStringLiteral("Select a Smart Collection")
                                                : QStringLiteral("Selecciona una Smart Collection"));
    }
}

// The list's lines, the selected collection's rule chips and the editor's rule rows read in the
// window's language, and follow it when it changes: no word of the other one is left.
TEST(CollectionsPage, TheRulesAndCountsSpeakTheWindowsLanguage) {
    CollectionsFixture f;
    f.setLibrary(tracksAt({120, 130, 140}));
    CollectionRule energies(CollectionRuleType::energySet);
    energies.energies = {QStringLiteral("high"), QStringLiteral("very_high")};
    CollectionRule recent(CollectionRuleType::addedAfter);
    // The cutoff lies three days before the fixture's clock, in microseconds: 3 * 24 * 3600 * 1000
    // * 1000 = 259,200,000,000. That is too large for 32 bits, so the first factor is a qint64 and
    // the whole product is computed in 64 bits.
    recent.afterDate =
        Timestamp{isoTime("2025-03-10T18:00:00").usecSinceEpoch - qint64(3) * 24 * 3600 * 1000 * 1000};
    // The cases cover each form of the line. No rules match nothing, while a genre rule without
    // genres matches all three tracks. 125-135 takes just the track at 130, which needs the
    // singular. In the last one the BPM range fits all three tracks but the date rule takes none,
    // so the count of 0 shows that a track must meet both rules.
    const struct {
        SmartCollection collection;
        const char* english;
        const char* spanish;
    } tiles[] = {
        {f.create(QStringLiteral("Nothing"), {}), "0 tracks · No rules", "0 tracks · Sin reglas"},
        {f.create(QStringLiteral("One"), {CollectionsFixture::bpmRule(125, 135)}), "1 track · BPM 125-135",
         "1 track · BPM 125-135"},
        {f.create(QStringLiteral("Any genre"), {CollectionRule(CollectionRuleType::genreSet)}),
         "3 tracks · Genre: any", "3 tracks · Género: cualquiera"},
        {f.create(QStringLiteral("Loud"), {energies}), "3 tracks · Energy: High, Very High",
         "3 tracks · Energía: Alta, Muy Alta"},
        {f.create(QStringLiteral("Two"), {CollectionsFixture::bpmRule(100, 200), recent}),
         "0 tracks · 2 active rules", "0 tracks · 2 reglas activas"},
    };
    SmartCollectionsScreen& screen = f.openScreen();
    const SmartCollection& two = tiles[4].collection;
    // The fixture starts in English, so each pass is a real change of language, and the last one
    // checks a return to a language that was shown before.
    for (const char* language : {"es", "en", "es"}) {
        SCOPED_TRACE(language);
        const bool spanish = QString::fromLatin1(language) == QLatin1String("es");
        ASSERT_TRUE(QCoro::waitFor(f.root().get<LocaleNotifier>().setLocale(QString::fromLatin1(language))));
        f.settle();
        for (const auto& t : tiles) {
            EXPECT_EQ(f.subtitle(t.collection.id), QString::fromUtf8(spanish ? t.spanish : t.english));
        }
        // The panel's chips are read after this click in each pass. From the second pass on the
        // collection is already selected, and the click must still leave its tracks showing.
        QTest::mouseClick(f.tile(two.id), Qt::LeftButton, {}, QPoint(60, 10));
        ASSERT_TRUE(screen.showsTracks());
        QStringList chips;
        for (const TintedPill* chip :
             screen.tracksPanel()->findChildren<TintedPill*>(QStringLiteral("ruleChip"))) {
            chips << chip->text();
        }
        // The same list serves the chips and the editor's rows, so both must use the same words in
        // the order of the rules. The cutoff three days back is worded as the last week.
        const QStringList described =
            spanish
                ? QStringList{QStringLiteral("BPM 100-200"), QStringLiteral("Añadidos en la última semana")}
                : QStringList{QStringLiteral("BPM 100-200"), QStringLiteral("Added last week")};
        EXPECT_EQ(chips, described);
        // The task is kept while the editor is open. Waiting for it here would block before the
        // test can press Cancel, and leaving it unfinished would let the next pass find this
        // pass's editor.
        QCoro::Task<> editing = screen.showEditor(two);
        ASSERT_TRUE(f.waitUntil(
            [&] { return f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")); }, 3000));
        QWidget* editor = f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor"));
        QStringList rows;
        for (const QLabel* row : editor->findChildren<QLabel*>(QStringLiteral("ruleDescription"))) {
            rows << row->text();
        }
        EXPECT_EQ(rows, described);
        ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("smartCollectionEditor"), "cancelButton"));
        QCoro::waitFor(std::move(editing));
    }
}

TEST(CollectionsPage, CountsFollowImportsAndOverrideEdits) {
    CollectionsFixture f;
    f.setLibrary(tracksAt({120, 130, 140}));
    // The range 128-145 takes the tracks at 130 and 140 and leaves out the one at 120.
    const SmartCollection peak = f.create(QStringLiteral("Peak"), {CollectionsFixture::bpmRule(128, 145)});
    const SmartCollection none = f.create(QStringLiteral("Nothing"), {});
    f.openScreen();
    EXPECT_EQ(f.subtitle(peak.id), QStringLiteral("2 tracks · BPM 128-145"));
    EXPECT_EQ(f.subtitle(none.id), QStringLiteral("0 tracks · No rules"));

    // Goes straight to the analysis cache, the way a new track comes in beside the existing ones.
    // Its 133 BPM lies within Peak, which raises the count from 2 to 3.
    f.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("new"),
                                                      makeTrackAnalysis(CollectionsFixture::track(QStringLiteral("new"), 133)));
    EXPECT_TRUE(f.waitUntil([&] { return f.subtitle(peak.id) == QStringLiteral("3 tracks · BPM 128-145"); }, 3000))
        << f.subtitle(peak.id).toStdString();

    // An energy edit moves a track out of an energy collection.
    CollectionRule high(CollectionRuleType::energySet);
    // The fixture's default energy of 6 falls under "high", so this collection starts with the
    // three library tracks and the added one: 4.
    high.energies = {QStringLiteral("high")};
    const SmartCollection energetic = f.create(QStringLiteral("High"), {high});
    EXPECT_TRUE(f.waitUntil([&] { return f.subtitle(energetic.id).startsWith(QStringLiteral("4 tracks")); }, 3000));
    TrackOverride edit;
    edit.energy = QStringLiteral("low");
    // The override changes the energy of t0 alone and leaves its analysis as it is, so the count
    // can drop to 3 only if matching reads the overrides too.
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t0"), edit));
    EXPECT_TRUE(f.waitUntil([&] { return f.subtitle(energetic.id).startsWith(QStringLiteral("3 tracks")); }, 3000))
        << f.subtitle(energetic.id).toStdString();
}

// The collections' list of the library matches on the lowered titles, artists and styles the
// library table prepared for the same tracks: one text per track, not one per page.
TEST(CollectionsPage, TheCollectionsShareTheLibraryTablesLoweredTexts) {
    CollectionsFixture f;
    f.setLibrary(tracksAt({120, 130, 140, 150}));
    f.openScreen();
    const CollectionMatchIndex& prepared = *f.root().get<CollectionMatchesNotifier>().state();
    const TrackIndex whole = f.root().get<FilteredSortedIndexProvider>().wholeLibrary();
    // Equal sizes, together with a partner found for each prepared track below, rule out a library
    // table that holds more tracks than the collections' list.
    ASSERT_EQ(prepared.size(), whole.size());
    for (qsizetype i = 0; i < prepared.size(); ++i) {
        SCOPED_TRACE(prepared.at(i).id.toStdString());
        qsizetype same = 0;
        // The two lists need not be in the same order, so the partner is searched by id. Reaching
        // the end means that there is none, and the assertion after the loop stops before at()
        // would go out of range.
        while (same < whole.size() && whole.at(same).id != prepared.at(i).id) {
            ++same;
        }
        ASSERT_LT(same, whole.size());
        // The addresses of the text data are compared, not the characters: a second lowered copy
        // would hold equal text and still use memory of its own.
        EXPECT_EQ(prepared.index().keysAt(i).lowered.constData(), whole.keysAt(same).lowered.constData());
    }
}

// The collections' list holds the source's records themselves, not copies (the first list,
// prepared in a worker, and a version patched after an edit alike), and the rows it handed out
// before an edit keep showing the records of their version.
TEST(CollectionsPage, TheCollectionsHoldTheSourcesRecords) {
    CollectionsFixture f;
    f.setLibrary(tracksAt({120, 130, 140}));
    const SmartCollection peak = f.create(QStringLiteral("Peak"), {CollectionsFixture::bpmRule(128, 145)});
    f.openScreen();
    CollectionMatchesNotifier& matches = f.root().get<CollectionMatchesNotifier>();
    CollectionSourceTracksProvider& source = f.root().get<CollectionSourceTracksProvider>();
    // Compares addresses position by position, so equal copies fail as well as a different order.
    // The size is checked first, and the loop ends at the first difference, so at() is not asked
    // for a row that one of the lists lacks.
    const auto holdsTheSourcesRecords = [&] {
        const CollectionMatchIndex& shown = *matches.state();
        const QList<TrackMeta>& list = source.get();
        bool same = shown.size() == list.size();
        for (qsizetype i = 0; same && i < list.size(); ++i) {
            same = &shown.at(i) == &list.at(i);
        }
        return same;
    };
    EXPECT_TRUE(holdsTheSourcesRecords());
    // Held by value across the edit. The checks at the end read its rows after the notifier has
    // moved on to a newer version.
    const CollectionMatch before = matches.state()->match(peak);
    ASSERT_EQ(before.count(), 2);
    const QString energyBefore = before.rows.at(0).displayEnergy;
    // If the track were "low" from the start, the edit would change nothing and the checks that
    // follow would prove nothing.
    ASSERT_NE(energyBefore, QStringLiteral("low"));
    const QString edited = before.rows.at(0).id;

    TrackOverride edit;
    edit.energy = QStringLiteral("low");
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(edited, edit));
    // Looks the track up by id in the state of the moment, since the edit may bring a new version.
    // A track that is not found gives an empty string, which keeps the wait going.
    const auto shownEnergy = [&] {
        const CollectionMatchIndex& shown = *matches.state();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown.at(i).id == edited) {
                return shown.at(i).displayEnergy;
            }
        }
        return QString();
    };
    // isCurrent() does not tell which version is shown, so the wait also asks for the edited
    // energy.
    ASSERT_TRUE(f.waitUntil([&] { return matches.isCurrent() && shownEnergy() == QStringLiteral("low"); }, 5000));
    EXPECT_TRUE(holdsTheSourcesRecords());
    EXPECT_EQ(before.rows.at(0).id, edited);
    // The old rows still carry the old energy, which means an edit has to put a new record in
    // place and must not write into the one that earlier rows share.
    EXPECT_EQ(before.rows.at(0).displayEnergy, energyBefore);
}

// A library built nearly whole anew is prepared and counted in a worker: the page keeps its last
// counts meanwhile, and a result that a newer list overtook is never shown.
TEST(CollectionsPage, AReplacedLibraryIsCountedInAWorkerAndOvertakenResultsAreDropped) {
    CollectionsFixture f;
    f.setLibrary(tracksAt({120, 130, 140}));
    const SmartCollection peak = f.create(QStringLiteral("Peak"), {CollectionsFixture::bpmRule(128, 145)});
    f.openScreen();
    ASSERT_EQ(f.subtitle(peak.id), QStringLiteral("2 tracks · BPM 128-145"));
    CollectionMatchesNotifier& matches = f.root().get<CollectionMatchesNotifier>();
    CollectionSourceTracksProvider& source = f.root().get<CollectionSourceTracksProvider>();
    // Set far below the sizes of the libraries that follow, so that replacing them is too large a
    // change to be patched in place.
    matches.patchLimit = 10;
    QList<int> shown;
    // Collects each count at the moment it is published. Reading the tile now and then could miss
    // a stale number that was replaced right away.
    matches.watch(f.window.get(), [&] { shown.append(matches.state()->count(peak)); });
    // The BPMs run in circles of 40. With 1500 tracks from 100 they cover 100 to 139, 37 or 38
    // times each; with 1600 from 110 they cover 110 to 149, 40 times each. With both ends of
    // 128-145 counted, Peak gets 12 * 37 = 444 tracks from the first list and 18 * 40 = 720 from
    // the second.
    const auto library = [](int size, double offset) {
        QList<double> bpms;
        for (int i = 0; i < size; ++i) {
            bpms.append(offset + i % 40);
        }
        return tracksAt(bpms);
    };
    // Only the source's own notification is delivered, so the worker's result cannot come in
    // between: the second list overtakes the first one's preparation.
    f.setLibrary(library(1500, 100));
    QCoreApplication::sendPostedEvents(&source, QEvent::MetaCall);
    // Usually the first list is still being prepared here; on a slow machine its result may
    // already be in, which is fine: what must never show is a result the second list overtook.
    const int firstCount = SmartCollectionsService::countTracksForCollection(peak, source.get());
    f.setLibrary(library(1600, 110));
    QCoreApplication::sendPostedEvents(&source, QEvent::MetaCall);
    const int lastCount = SmartCollectionsService::countTracksForCollection(peak, source.get());
    // With equal counts an overtaken result could not be told from the final one.
    ASSERT_NE(firstCount, lastCount);
    // Results published up to here came in before the second list and are allowed; the check
    // further down looks only at what is added after this position.
    const qsizetype shownBefore = shown.size();
    // While the new list is being prepared the tile must repeat the last published number, or 2,
    // the count before the replacement, if nothing was published yet. section() takes what stands
    // before the first space: "2 tracks · BPM 128-145" gives "2".
    if (!matches.isCurrent()) {
        EXPECT_EQ(f.subtitle(peak.id).section(QLatin1Char(' '), 0, 0),
                  QString::number(shown.isEmpty() ? 2 : shown.last()));
    }
    ASSERT_TRUE(f.waitUntil([&] { return matches.isCurrent(); }, 10000));
    EXPECT_FALSE(shown.mid(shownBefore).contains(firstCount)) << "an overtaken result was shown";
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), lastCount);
    EXPECT_EQ(f.subtitle(peak.id), QString::number(lastCount) + QStringLiteral(" tracks · BPM 128-145"));
}

// The first visit builds the collections' list of the library in a worker instead of on the UI
// thread: the page counts and lists what it did before, also when the library changes while that
// list is being built (the list of the earlier library is then dropped, never shown).
TEST(CollectionsPage, TheFirstVisitCountsAndListsTheCurrentLibrary) {
    const struct {
        const char* name;
        bool changeWhileBuilding;
    } cases[] = {{"library unchanged", false}, {"library changed while the first list is built", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CollectionsFixture f;
        QList<double> bpms;
        for (int i = 0; i < 300; ++i) {
            // 300 tracks spread over 100 to 159 BPM, five at each value, so both collections find
            // matches in this library.
            bpms.append(100 + i % 60);
        }
        f.setLibrary(tracksAt(bpms));
        const SmartCollection peak = f.create(QStringLiteral("Peak"), {CollectionsFixture::bpmRule(128, 145)});
        const SmartCollection slow = f.create(QStringLiteral("Slow"), {CollectionsFixture::bpmRule(90, 110)});
        CollectionSourceTracksProvider& source = f.root().get<CollectionSourceTracksProvider>();
        // Creating the collections must not build the list by itself. Otherwise the version checks
        // below would say nothing about the visit.
        ASSERT_EQ(source.version(), 0u) << "no list of the library was built before the visit";
        CollectionMatchesNotifier* matches = nullptr;
        {
            // The workers wait: whatever the UI thread does meanwhile it does itself. They run
            // again at full strength before the window shows (painting a large area uses them,
            // as do the matches made on all cores).
            BlockedWorkers workers;
            // The page is put together by hand because openScreen() waits until the matches are
            // current, which blocked workers cannot bring about. The window stays hidden until the
            // block ends and the workers are free again.
            f.window = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(f.window.get());
            f.screen = new SmartCollectionsScreen(f.root(), f.window.get());
            layout->addWidget(f.screen);
            f.settle();
            matches = &f.root().get<CollectionMatchesNotifier>();
            // After settle() the UI thread has handled its pending events, so a list built there
            // would already have raised the version.
            EXPECT_EQ(source.version(), 0u) << "the first list was built on the UI thread";
            EXPECT_FALSE(matches->state().has_value()) << "the first matches were made on the UI thread";
            if (c.changeWhileBuilding) {
                // Before the worker's list is in: the library of 300 tracks is replaced by 120 others.
                QList<TrackSpec> others;
                for (int i = 0; i < 120; ++i) {
                    // The new ids start with n and the BPMs run from 125 to 154, four tracks at
                    // each value. Slow, at 90 to 110, drops to no tracks at all, so a list of the
                    // earlier library would be noticed in the counts as well as in the rows.
                    others.append(CollectionsFixture::track(QStringLiteral("n%1").arg(i), 125 + i % 30));
                }
                f.setLibrary(others);
                // Lets the page take in the change while the workers are still held, so the first
                // list is outdated before it can be delivered.
                f.settle();
            }
        }
        f.window->show();
        ASSERT_TRUE(f.waitUntil([&] { return matches->isCurrent(); }, 10000));
        f.settle();
        // The exact version is checked just for the library that stayed the same; a change during
        // the build may take a further list.
        if (!c.changeWhileBuilding) {
            EXPECT_EQ(source.version(), 1u) << "one list of the library, made once";
        }

        // What a list built at once from the library as it is now gives.
        const AnalysisMap& analyses = f.root().get<AnalysisCacheNotifier>().state();
        const OverridesMap& overrides = f.root().get<TrackOverridesNotifier>().state();
        QList<TrackMeta> expected;
        // Builds the reference afresh from the analyses and overrides, without the provider under
        // test. The comparison below also covers the order, which here is that of the analysis
        // map.
        for (const AnalysisMap::Entry& entry : analyses) {
            expected.append(TrackMeta::mixingRecord(entry.key, *entry.value, overrides.find(entry.key)));
        }
        EXPECT_EQ(f.root().get<CollectionSourceTracksProvider>().get(), expected);
        // Both collections are compared with a plain count over the reference list, in the
        // notifier and in the tile's text, so a result that is right but was not passed on to the
        // page fails too.
        for (const SmartCollection& collection : {peak, slow}) {
            const int count = SmartCollectionsService::countTracksForCollection(collection, expected);
            EXPECT_EQ(matches->state()->count(collection), count) << collection.name.toStdString();
            EXPECT_TRUE(f.subtitle(collection.id).startsWith(QString::number(count) + QStringLiteral(" tracks")))
                << f.subtitle(collection.id).toStdString();
        }
        f.screen->select(peak.id);
        f.settle();
        QStringList listed;
        // The rows are read from the list's own model and compared in order, so a wrong sequence
        // fails like a wrong track.
        for (int row = 0; row < f.list().model()->rowCount(); ++row) {
            listed.append(f.list().trackModel().trackAt(row).id);
        }
        QStringList matching;
        for (const TrackMeta& track : SmartCollectionsService::getTracksForCollection(peak, expected)) {
            matching.append(track.id);
        }
        // Two empty lists would be equal as well; this makes sure that the comparison has rows to
        // compare.
        EXPECT_FALSE(matching.isEmpty());
        EXPECT_EQ(listed, matching);
    }
}

TEST(CollectionsPage, SelectingShowsTheTracksAndHeader) {
    CollectionsFixture f;
    f.setLibrary(tracksAt({120, 130, 140, 150}));
    const SmartCollection peak = f.create(QStringLiteral("Peak"), {CollectionsFixture::bpmRule(128, 145)});
    SmartCollectionsScreen& screen = f.openScreen();
    // A selection left over from before, of an id that is not in this library. The click on the
    // tile has to clear it.
    f.root().get<CollectionTrackSelectionHolder>().set({QStringLiteral("t9")});
    QTest::mouseClick(f.tile(peak.id), Qt::LeftButton, {}, QPoint(60, 10));
    EXPECT_EQ(f.root().get<SelectedCollectionHolder>().get(), peak.id);
    EXPECT_TRUE(f.selection().isEmpty()) << "choosing a collection empties the track selection";
    ASSERT_TRUE(screen.showsTracks());
    EXPECT_EQ(labelText(screen.tracksPanel(), "collectionCounts"), QStringLiteral("2 tracks · 1 rule · Auto-updated"));
    EXPECT_EQ(f.list().model()->rowCount(), 2);
    // Row and id numbers differ here: t0 at 120 BPM falls outside the range, so the first row is
    // t1.
    EXPECT_EQ(f.list().trackModel().trackAt(0).id, QStringLiteral("t1"));
    // Without an export dialog installed the button stays hidden.
    EXPECT_FALSE(screen.tracksPanel()->findChild<QPushButton*>(QStringLiteral("exportButton"))->isVisibleTo(screen.tracksPanel()));
}

TEST(CollectionsPage, SelectionMatrixOnTheRealList) {
    CollectionsFixture f;
    // The ten tracks all lie within All's range, so there row n shows track tn. Few, at 100 to
    // 122, keeps just t0 at 121 and t1 at 122, which also shows that the upper end of a range
    // counts.
    f.setLibrary(tracksAt({121, 122, 123, 124, 125, 126, 127, 128, 129, 130}));
    const SmartCollection all = f.create(QStringLiteral("All"), {CollectionsFixture::bpmRule(100, 200)});
    const SmartCollection few = f.create(QStringLiteral("Few"), {CollectionsFixture::bpmRule(100, 122)});
    SmartCollectionsScreen& screen = f.openScreen();
    screen.select(all.id);
    f.settle();
    // Shift before any click selects only the clicked row.
    f.click(4, Qt::ShiftModifier);
    EXPECT_EQ(f.selection(), QSet<QString>{QStringLiteral("t4")});
    // A Shift-click from row 3 to row 7 adds rows 3 to 7.
    f.click(2);
    f.click(6, Qt::ShiftModifier);
    // click() counts rows from zero: rows 2 to 6 are five tracks, t2 to t6, with both ends
    // included.
    EXPECT_EQ(f.selection().size(), 5);
    EXPECT_TRUE(f.selection().contains(QStringLiteral("t2")) && f.selection().contains(QStringLiteral("t6")));
    // Switching to a shorter collection keeps the anchor; the next Shift-click clamps it.
    screen.select(few.id);
    f.settle();
    ASSERT_EQ(f.list().model()->rowCount(), 2);
    // The last plain click was on row 2, but this list ends at row 1. The anchor is brought back
    // to row 1, so the Shift-click on row 0 takes rows 0 and 1.
    f.click(0, Qt::ShiftModifier);
    EXPECT_EQ(f.selection(), (QSet<QString>{QStringLiteral("t0"), QStringLiteral("t1")}));
    // Control on the only selected row leaves the selection empty.
    f.click(0);
    f.click(0, Qt::ControlModifier);
    EXPECT_TRUE(f.selection().isEmpty());
}

TEST(CollectionsPage, RightClickKeepsOrReplacesTheSelection) {
    CollectionsFixture f;
    f.setLibrary(tracksAt({121, 122, 123, 124}));
    const SmartCollection all = f.create(QStringLiteral("All"), {CollectionsFixture::bpmRule(100, 200)});
    SmartCollectionsScreen& screen = f.openScreen();
    screen.select(all.id);
    f.settle();
    f.click(0);
    f.click(2, Qt::ControlModifier);
    // No answer stands for a menu that is closed without a choice, so the first right-click can
    // change nothing but the selection.
    f.menu->answer = std::nullopt;
    // Row 2 is part of the selection of t0 and t2, so the menu has to open for both and leave them
    // selected.
    QTest::mouseClick(f.list().viewport(), Qt::RightButton, {}, f.rowCentre(2));
    f.settle();
    EXPECT_EQ(f.selection(), (QSet<QString>{QStringLiteral("t0"), QStringLiteral("t2")}));
    ASSERT_EQ(f.menu->shown.size(), 1);
    const QStringList ids = entryIds(f.menu->shown.last());
    for (const char* id : {"play", "favorite", "edit", "folder", "session", "info", "goToLibrary", "copy"}) {
        EXPECT_TRUE(ids.contains(QString::fromLatin1(id))) << id;
    }
    // "session" adds every selected track of the list in list order and says how many.
    // One change of the set for the whole selection: each change copies the set.
    f.menu->answer = QStringLiteral("session");
    FlowDesignerNotifier& flow = f.root().get<FlowDesignerNotifier>();
    // Connected before the click so that no change is missed. Adding the two tracks one at a time
    // would be counted as two changes.
    QSignalSpy setChanges(&flow, &Observable::changed);
    QTest::mouseClick(f.list().viewport(), Qt::RightButton, {}, f.rowCentre(2));
    EXPECT_TRUE(f.waitUntil([&] { return f.notices(f.window.get()).contains(QStringLiteral("2 tracks added to session")); },
                            3000));
    EXPECT_EQ(setChanges.size(), 1);
    EXPECT_EQ(flow.state().trackCount(), 2);
    // On an unselected row the row becomes the selection.
    f.menu->answer = std::nullopt;
    // t3 is not among the selected t0 and t2, so this click has to replace them instead of joining
    // them.
    QTest::mouseClick(f.list().viewport(), Qt::RightButton, {}, f.rowCentre(3));
    f.settle();
    EXPECT_EQ(f.selection(), QSet<QString>{QStringLiteral("t3")});
}

TEST(CollectionsPage, DoubleClickPlaysPausesAndResumes) {
    CollectionsFixture f;
    // Tracks with files: the player plays them locally and keeps the queue.
    QTemporaryDir files;
    QList<TrackSpec> specs = tracksAt({121, 122, 123});
    for (TrackSpec& s : specs) {
        s.path = files.filePath(s.id + QStringLiteral(".mp3"));
        // One byte is enough, since the test asks for files that exist and not for sound. The
        // QFile closes at the end of each pass, before the library learns the path.
        QFile file(s.path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    f.setLibrary(specs);
    const SmartCollection all = f.create(QStringLiteral("All"), {CollectionsFixture::bpmRule(100, 200)});
    SmartCollectionsScreen& screen = f.openScreen();
    screen.select(all.id);
    f.settle();
    DesktopPlayerNotifier& player = f.root().get<DesktopPlayerNotifier>();
    // Starts the second of three rows. The whole list becomes the queue, so the track before it
    // stays reachable and the current index is 1, not 0.
    QTest::mouseDClick(f.list().viewport(), Qt::LeftButton, {}, f.rowCentre(1));
    // Playback starts some time after the click. The condition also covers currentTrack, which the
    // next line reads and which would be empty if the wait failed.
    ASSERT_TRUE(f.waitUntil([&] { return player.state().currentTrack && player.state().isPlaying; }, 3000));
    EXPECT_EQ(player.state().currentTrack->id, QStringLiteral("t1"));
    EXPECT_EQ(player.queue().size(), 3);
    EXPECT_EQ(player.currentIndex(), 1);
    // The same row again: on the track that is already playing a double click pauses, and the one
    // after it resumes. Each state is waited for before the next click, since the meaning of a
    // click depends on it.
    QTest::mouseDClick(f.list().viewport(), Qt::LeftButton, {}, f.rowCentre(1));
    EXPECT_TRUE(f.waitUntil([&] { return !player.state().isPlaying; }, 3000));
    QTest::mouseDClick(f.list().viewport(), Qt::LeftButton, {}, f.rowCentre(1));
    EXPECT_TRUE(f.waitUntil([&] { return player.state().isPlaying; }, 3000));
}

TEST(CollectionsPage, DeletingTheSelectedCollectionReturnsToTheEmptyState) {
    CollectionsFixture f;
    f.setLibrary(tracksAt({121}));
    const SmartCollection keep = f.create(QStringLiteral("Keep"), {CollectionsFixture::bpmRule(100, 200)});
    // Has the same rule as the collection that stays, so the two can be told apart by name and id
    // but not by their tracks.
    const SmartCollection gone = f.create(QStringLiteral("Techno"), {CollectionsFixture::bpmRule(100, 200)});
    SmartCollectionsScreen& screen = f.openScreen();
    screen.select(gone.id);
    f.settle();
    CollectionTile* tile = f.tile(gone.id);
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(tile->deleteButton()->isVisible()) << "the buttons show only while hovered";
    // The signal is sent directly because the delete button is hidden while the pointer is
    // elsewhere.
    Q_EMIT tile->deleteRequested();
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("deleteCollectionDialog")); }, 3000));
    EXPECT_EQ(labelText(f.openDialog(f.window.get(), QStringLiteral("deleteCollectionDialog")), "dialogText"),
              QStringLiteral("Delete \"Techno\"?"));
    ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("deleteCollectionDialog"), "confirmButton"));
    // The deletion ends after the dialog has closed, so the test waits for the selection to be
    // cleared before it looks at the page and the service.
    EXPECT_TRUE(f.waitUntil([&] { return !f.root().get<SelectedCollectionHolder>().get().has_value(); }, 3000));
    EXPECT_FALSE(screen.showsTracks());
    ASSERT_EQ(f.root().get<SmartCollectionsService>().collections().size(), 1);
    EXPECT_EQ(f.root().get<SmartCollectionsService>().collections()[0].id, keep.id);
}

// The question reads as a question in each language: Spanish opens it with "¿".
TEST(CollectionsPage, TheDeleteQuestionIsAskedInEachLanguage) {
    // The first pair settles the element type as two const char pointers, which is why the second
    // can be written with braces alone.
    for (const auto& [language, expected] : {std::pair{"en", "Delete \"Techno\"?"}, {"es", "¿Eliminar \"Techno\"?"}}) {
        CollectionsFixture f(language);
        const SmartCollection gone = f.create(QStringLiteral("Techno"), {CollectionsFixture::bpmRule(100, 200)});
        f.openScreen();
        f.settle();
        CollectionTile* tile = f.tile(gone.id);
        ASSERT_NE(tile, nullptr);
        Q_EMIT tile->deleteRequested();
        ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("deleteCollectionDialog")); }, 60000));
        EXPECT_EQ(labelText(f.openDialog(f.window.get(), QStringLiteral("deleteCollectionDialog")), "dialogText"),
                  QString::fromUtf8(expected));
        ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("deleteCollectionDialog"), "cancelButton"));
        // Cancelling has to close the dialog and leave the collection in place. Waiting for the
        // close also ends the dialog before the fixture goes away with this pass.
        EXPECT_TRUE(f.waitUntil([&] { return !f.openDialog(f.window.get(), QStringLiteral("deleteCollectionDialog")); }, 60000));
        EXPECT_EQ(f.root().get<SmartCollectionsService>().collections().size(), 1);
    }
}

// What a tile offers while hovered is the keys' too: with the keys on a tile its edit and delete
// buttons show and Tab goes through them, Space presses them; once the keys leave, they hide. A
// collection left without a rule is mended (a rule added) and another deleted without a pointer.
TEST(CollectionsPage, ATilesEditAndDeleteAreReachedByKeys) {
    CollectionsFixture f;
    f.setLibrary(tracksAt({121, 140}));
    const SmartCollection empty = f.create(QStringLiteral("Fast Tracks"), {});
    const SmartCollection gone = f.create(QStringLiteral("Techno"), {CollectionsFixture::bpmRule(100, 200)});
    f.openScreen();
    // Keyboard focus exists only in an active window. Without this step focusWidget() would be
    // null and the key presses would have no receiver.
    f.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    // Sends the key to whatever holds the focus at that moment, as a keyboard would, and then lets
    // the page react. The next press therefore starts from the new focus.
    const auto press = [](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        LibraryFixture::settle();
    };
    CollectionTile* tile = f.tile(empty.id);
    ASSERT_NE(tile, nullptr);
    tile->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(tile->editButton()->isVisible()) << "the keys on the tile show its buttons";
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), tile->editButton());
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), tile->deleteButton());
    // The focus is on the delete button now; going back one step puts it on the edit button, which
    // Space then presses.
    press(Qt::Key_Backtab);
    press(Qt::Key_Space);
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")); }, 3000));
    // openDialog() gives a plain QWidget, and the editor's own methods are needed here. The cast
    // relies on the object name standing for this class.
    auto* editor = static_cast<SmartCollectionEditor*>(f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")));
    // Adds the rule without going through the add-rule dialog. Return in the name field then
    // saves, so no button is needed.
    editor->addRule(CollectionsFixture::bpmRule(130, 150));
    LibraryFixture::settle();
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    ASSERT_TRUE(f.waitUntil([&] { return f.root().get<SmartCollectionsService>().collections()[0].rules.size() == 1; },
                            3000));

    // The edit is counted in a worker; the list shows its new tiles once it is.
    ASSERT_TRUE(f.waitUntil([&] {
        // The rule being stored is not enough, as the list may still show its old tiles. A tile
        // that takes the focus before they are replaced would lose it again.
        return f.root().get<CollectionMatchesNotifier>().isCurrent() && !f.subtitle(empty.id).contains(QStringLiteral("No rules")) &&
               !f.subtitle(empty.id).contains(QStringLiteral("…"));
    }, 5000));
    LibraryFixture::settle();
    // Looked up after the list has been refreshed: a pointer from before the edit could belong to
    // a tile that is gone.
    tile = f.tile(gone.id);
    ASSERT_NE(tile, nullptr);
    tile->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), tile->deleteButton());
    // Return presses the button here, where Space was used on the edit button above, so both keys
    // are covered.
    press(Qt::Key_Return);
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("deleteCollectionDialog")); }, 3000));
    // Tabs at most three times and stops once the confirm button has the focus. The test thus does
    // not depend on which widget the dialog focuses first, and it cannot loop forever.
    for (int i = 0; i < 3 && QApplication::focusWidget()->objectName() != QLatin1String("confirmButton"); ++i) {
        press(Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("confirmButton"));
    press(Qt::Key_Space);
    ASSERT_TRUE(f.waitUntil([&] { return f.root().get<SmartCollectionsService>().collections().size() == 1; }, 3000));
    EXPECT_EQ(f.root().get<SmartCollectionsService>().collections()[0].id, empty.id);

    // The deletion changes the list again, so the remaining tile is looked up once more.
    CollectionTile* kept = f.tile(empty.id);
    ASSERT_NE(kept, nullptr);
    kept->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(kept->deleteButton()->isVisible());
    // The focus goes to the window itself, outside the list, so that no other tile takes it. The
    // buttons have to hide without a pointer having left the tile.
    f.window->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(kept->editButton()->isVisible()) << "the keys left: the buttons hide";
    EXPECT_FALSE(kept->deleteButton()->isVisible());
}

// The list's tiles and buttons, the preset tiles, the editor's add-rule button and the kinds of
// the add-rule dialog fade between their rest and hover looks over 150 ms.
TEST(CollectionsPage, HoverLooksFadeInAndOut) {
    CollectionsFixture f;
    const SmartCollection peak = f.create(QStringLiteral("Peak"), {CollectionsFixture::bpmRule(128, 145)});
    SmartCollectionsScreen& screen = f.openScreen();
    // Runs one full hover cycle on a widget. An ASSERT in here leaves just the lambda, not the
    // test, so a missing widget is reported once and the next one is still tried.
    const auto fades = [&f](TappableWidget* w) {
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->hoverFadeMs(), 150) << w->objectName().toStdString();
        const QPointF inside(4, 4);
        // The event is built by hand and sent straight to the widget, so the real pointer does not
        // matter. sendEvent() returns before the event loop runs again, which is why the level can
        // be read below 1.0 right after it.
        QEnterEvent enter(inside, inside, w->mapToGlobal(inside));
        QCoreApplication::sendEvent(w, &enter);
        EXPECT_TRUE(w->isHovered());
        EXPECT_LT(w->hoverLevel(), 1.0) << "the hover look fades in";
        EXPECT_TRUE(f.waitUntil([w] { return w->hoverLevel() == 1.0; }, 3000));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
        EXPECT_FALSE(w->isHovered());
        // The cycle starts from the full level reached above, so a value still above 0 shows that
        // the look does not switch off at once.
        EXPECT_GT(w->hoverLevel(), 0.0) << "and out";
        EXPECT_TRUE(f.waitUntil([w] { return w->hoverLevel() == 0.0; }, 3000));
    };
    fades(f.tile(peak.id));
    fades(screen.listPanel()->findChild<CollectionActionButton*>(QStringLiteral("newButton")));

    // The presets open first and are closed again before the editor is asked for, so the two
    // dialogs do not overlap.
    QCoro::Task<> presets = screen.showPresets();
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("presetsDialog")); }, 3000));
    fades(f.openDialog(f.window.get(), QStringLiteral("presetsDialog"))
              ->findChild<TappableWidget*>(QStringLiteral("presetTile_preset_warmup")));
    auto* closePresets = f.openDialog(f.window.get(), QStringLiteral("presetsDialog"))
                             ->findChild<QPushButton*>(QStringLiteral("closeButton"));
    ASSERT_NE(closePresets, nullptr);
    closePresets->click();
    // The close button was pressed above, so the task can come to its end here.
    QCoro::waitFor(std::move(presets));

    // Without a collection the editor opens for a new one. It is cancelled at the end, so nothing
    // is stored.
    QCoro::Task<> editing = screen.showEditor(std::nullopt);
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")); }, 3000));
    auto* addRule = f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor"))
                        ->findChild<TappableWidget*>(QStringLiteral("addRuleButton"));
    ASSERT_NE(addRule, nullptr);
    fades(addRule);
    // Opens a second dialog on top of the editor. The click goes to the middle of the button,
    // worked out from its size, so it hits at whatever width the editor has.
    QTest::mouseClick(addRule, Qt::LeftButton, {}, QPoint(addRule->width() / 2, addRule->height() / 2));
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("addRuleDialog")); }, 3000));
    fades(f.openDialog(f.window.get(), QStringLiteral("addRuleDialog"))->findChild<TappableWidget*>(QStringLiteral("ruleKind_3")));
    auto* closeKinds = f.openDialog(f.window.get(), QStringLiteral("addRuleDialog"))
                           ->findChild<QPushButton*>(QStringLiteral("closeButton"));
    ASSERT_NE(closeKinds, nullptr);
    closeKinds->click();
    // Lets the upper dialog finish closing before Cancel is pressed in the editor below it.
    f.settle();
    ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("smartCollectionEditor"), "cancelButton"));
    QCoro::waitFor(std::move(editing));
}

TEST(CollectionsPage, AFailedStoreWriteIsReported) {
    CollectionsFixture f;
    SmartCollectionsScreen& screen = f.openScreen();
    // Set after the page is open and before the preset is chosen, so the write that follows from
    // the preset is the one that fails.
    f.store().failWrites = true;
    QCoro::Task<> presets = screen.showPresets();
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("presetsDialog")); }, 3000));
    QWidget* tile = f.openDialog(f.window.get(), QStringLiteral("presetsDialog"))
                        ->findChild<QWidget*>(QStringLiteral("presetTile_preset_peak_time"));
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(20, 10));
    // The notice is waited for because the write fails some time after the click; the page itself
    // has to turn that failure into a message.
    EXPECT_TRUE(f.waitUntil(
        [&] { return f.notices(f.window.get()).contains(QStringLiteral("The collections could not be saved")); }, 3000));
    QCoro::waitFor(std::move(presets));
    // Memory keeps the change, and the page shows it.
    EXPECT_EQ(f.root().get<SmartCollectionsNotifier>().state().size(), 1);
}
