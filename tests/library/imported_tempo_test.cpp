/*
 * Imports a one-track Traktor collection into a library and follows its tempo to three readers:
 * the BPM cell of the table, the exported collection text and a collection rule. The table is
 * already open when the import stores the tempo as an override, and the export and the rule then
 * read their data from the same root. Each case gets a fixture of its own, so no override carries
 * over to the next one.
 */
#include "library_fixture.h"

#include "domain/collection_matching.h"
#include "providers/library_tracks_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/export/desktop_export_service.h"
#include "support/library_import_support.h"
#include "support/test_data.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/track_table_model.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

// A tempo taken from a Traktor collection is the tempo the track plays at everywhere: the row,
// the collection written back out and a smart collection's tempo rule read the same number, also
// on a track whose analysis found no tempo at all.
TEST(ImportedTempo, TheTableTheExportAndACollectionRuleReadTheImportedTempo) {
    // The stored value is a difference, not a tempo: 126.5 in the file minus 128 analysed gives
    // -1.5. With nothing analysed it is 148.416 - 0, the whole tempo.
    const struct Case {
        const char* id;
        double analysed;
        const char* fileBpm;
        double adjust; // what the import keeps: the file's tempo minus the analysed one
        const char* shown;
        const char* tooltip;
        const char* written;
    } cases[] = {
        {"unanalysed", 0, "148.416000", 148.416, "148.4", "Tempo set by you. Analyzed: 0.0 BPM",
         "148.416000"},
        {"analysed", 128, "126.500000", -1.5, "126.5", "Tempo set by you. Analyzed: 128.0 BPM", "126.500000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        LibraryFixture f;
        TrackSpec spec;
        spec.id = QString::fromLatin1(c.id);
        spec.title = spec.id;
        spec.bpm = c.analysed;
        spec.path = QStringLiteral("C:/Music/") + spec.id + QStringLiteral(".mp3");
        f.setLibrary({spec});
        // The page opens before the import, so the cell read further down has to follow a change
        // of the override and not just its first state.
        auto page = std::make_unique<DesktopTrackTable>(f.root());
        page->resize(1400, 400);
        page->show();
        LibraryFixture::settle();

        // Volume, folder and file name have to join up to the path in spec.path, here
        // C:/Music/analysed.mp3, for the entry to count as an update of this track.
        const std::optional<LibraryImportCounts> counts =
            importLibraryText(f.root(), ImportFormat::traktor,
                              traktorCollectionOfOne(QStringLiteral("C:"), QStringLiteral("/:Music/:"),
                                                     spec.id + QStringLiteral(".mp3"),
                                                     QString::fromLatin1(c.fileBpm), std::nullopt));
        ASSERT_TRUE(counts);
        EXPECT_EQ(counts->tracksUpdated, 1);
        const std::optional<double> stored =
            f.root().get<TrackOverridesNotifier>().state().value(spec.id).bpmAdjust;
        ASSERT_TRUE(stored);
        EXPECT_NEAR(*stored, c.adjust, 1e-9);
        LibraryFixture::settle();

        const TrackTableModel& model = page->view()->trackModel();
        ASSERT_EQ(model.rowCount(), 1);
        EXPECT_EQ(model.data(model.index(0, int(TrackColumn::bpm))).toString(), QString::fromLatin1(c.shown))
            << "the row";
        TrackTableView* view = page->view();
        EXPECT_EQ(view->tooltipAt(view->visualRect(model.index(0, int(TrackColumn::bpm))).center()),
                  QString::fromLatin1(c.tooltip))
            << "the row marks the DJ's tempo";

        ExportData data;
        data.name = QStringLiteral("Imported");
        data.tracks = f.root().get<LibraryTracksProvider>().get();
        data.analyses = f.root().get<AnalysisCacheNotifier>().state();
        data.overrides = f.root().get<TrackOverridesNotifier>().state();
        const QString nml = QString::fromUtf8(DesktopExportService::generate(data, ExportFormat::traktor));
        // The first TEMPO element is this track's, since the library holds no other. The
        // comparison is on text, so the six decimals count: "126.5" would not match "126.500000".
        const QRegularExpressionMatch written =
            QRegularExpression(QStringLiteral(R"re(<TEMPO BPM="([^"]*)")re")).match(nml);
        ASSERT_TRUE(written.hasMatch()) << nml.toStdString();
        EXPECT_EQ(written.captured(1), QString::fromLatin1(c.written)) << "the collection written back";

        SmartCollection collection;
        collection.name = QStringLiteral("Around the imported tempo");
        CollectionRule rule(CollectionRuleType::bpmRange);
        const double tempo = QString::fromLatin1(c.written).toDouble();
        // The window is narrower than the gap between the two tempos: 126.25 to 126.75 leaves out
        // the analysed 128, so the rule matches only if it reads the imported value.
        rule.minBpm = tempo - 0.25;
        rule.maxBpm = tempo + 0.25;
        collection.rules = {rule};
        EXPECT_EQ(trackIds(CollectionMatching::getTracksForCollection(
                      collection, f.root().get<LibraryTracksProvider>().get())),
                  QStringList{spec.id})
            << "the tempo rule";
    }
}
