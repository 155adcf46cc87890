/*
 * Builds SQLite preference stores filled with a generated track library and keeps them under the
 * temporary folder, so a later call with the same arguments returns the file already there. The
 * arguments become a file name; when no such file exists, each track is turned into a JSON record,
 * the records go through the program's own store class, and the finished files are renamed into
 * place. A caller that changes a store needs a copy from copyStoreFile, since the kept file serves
 * later runs too.
 */
#include "support/fixture_store.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoro/QCoroTask>

#include "app/program_entry.h"
#include "models/track_meta.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/flow_designer_provider.h"
#include "providers/saved_sessions_provider.h"
#include "support/bench_application.h"
#include "support/engine_fixture.h"
#include "support/generated_analyses.h"
#include "ui/desktop/onboarding/desktop_onboarding.h"

namespace {

using Layout = StoreLayout;
using Points = StorePoints;

// The name alone decides whether a kept store is reused, so an argument that changes the contents
// has to appear in it. 1000 tracks with entries, apart and distinct texts give "replies", the
// fixture version, then "-apart-1000-entries-distinct.sqlite".
QString storeCache(int tracks, Layout layout, Points points, int setTracks, FixtureTexts texts) {
    const QString folder = QDir::temp().filePath(QStringLiteral("mirevo-bench-start"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(
        QStringLiteral("%1-%2-%3%4%5.sqlite")
            .arg(points == Points::fixed200 ? QStringLiteral("fixed200")
                 : QStringLiteral("replies%1-%2")
                       .arg(engineFixtureVersion(), points == Points::engine  ? QStringLiteral("points")
                                                    : points == Points::apart ? QStringLiteral("apart")
                                                                              : QStringLiteral("nopoints")))
            .arg(tracks)
            .arg(layout == Layout::entries ? QStringLiteral("entries") : QStringLiteral("whole"))
            .arg(setTracks > 0 ? QStringLiteral("-set%1").arg(setTracks) : QString(),
                 texts == FixtureTexts::distinct ? QStringLiteral("-distinct") : QString()));
}

AudioAnalysis fixtureAnalysis(int i, FixtureTexts texts) {
    return texts == FixtureTexts::distinct ? makeDistinctLibraryAnalysis(i) : makeEngineFixtureAnalysis(i);
}

QByteArray generatedRecord(int i, Points points, FixtureTexts texts) {
    AudioAnalysis analysis =
        points == Points::fixed200 ? makeGeneratedAnalysis(i, WaveformDensity::fixed200) : fixtureAnalysis(i, texts);
    // Records for Points::apart still hold their points here; the store splits them off while
    // writing, through the membersApart option set in generatedStore.
    if (points != Points::none) {
        return analysis.toJson();
    }
    analysis.waveformData = WaveformData();
    QByteArray text = analysis.toJson();
    // The leading comma belongs to the pattern, so cutting it out leaves valid JSON:
    // {"a":1,"waveformData":[],"b":2} becomes {"a":1,"b":2}.
    static const QByteArray kEmptyPoints = QByteArrayLiteral(",\"waveformData\":[]");
    const qsizetype at = text.indexOf(kEmptyPoints);
    // Stops the run if the encoder's spelling of an empty field changes; otherwise a store named
    // "nopoints" would be kept with the field still in its records.
    if (at < 0) {
        qFatal("a generated record without points still names them: %s", text.constData());
    }
    return text.remove(at, kEmptyPoints.size());
}

// A saved set of the library's first `setTracks` tracks, as the flow designer saves one (the
// whole library dragged onto the canvas and saved), and last opened in the designer.
QCoro::Task<> saveGeneratedSet(PreferenceStore& store, int setTracks, FixtureTexts texts) {
    QList<TrackMeta> tracks;
    tracks.reserve(setTracks);
    for (int i = 0; i < setTracks; ++i) {
        // Uses the same ids as the library entries, so the set's tracks can be matched to their
        // records.
        tracks.append(TrackMeta::fromAnalysis(generatedTrackId(i), fixtureAnalysis(i, texts)));
    }
    // The id and date are constants, which keeps the set the same whenever the store is generated.
    const SavedSession set(QStringLiteral("1765843200000"), QStringLiteral("Everything"),
                           Timestamp::fromDateTime(QDateTime(QDate(2026, 12, 1), QTime(22, 0))), tracks);
    const QStringList setTexts{QString::fromUtf8(set.toJson())};
    const QString sessionsKey = QString::fromLatin1(SavedSessionsNotifier::kStorageKey);
    const QString lastKey = QString::fromLatin1(FlowDesignerNotifier::kLastSessionKey);
    co_await store.setStringList(sessionsKey, setTexts);
    co_await store.setString(lastKey, set.id);
}

} // namespace

// The store of a DJ who has used the program before (no introduction) with a generated library.
QString generatedStore(int tracks, Layout layout, Points points, int setTracks, FixtureTexts texts) {
    const QString path = storeCache(tracks, layout, points, setTracks, texts);
    if (QFileInfo::exists(path)) {
        return path;
    }
    benchApplication();
    // The check above takes a file under the final name as complete, so the store is filled under
    // another name; a run stopped while filling it leaves nothing that a later call would reuse.
    const QString building = path + QStringLiteral(".building");
    QFile::remove(building);
    {
        SqlitePreferenceStore::Options options;
        options.keyedCollections = layout == Layout::entries;
        // Taken from the program's own options, so the members kept apart here are the ones the
        // program keeps apart.
        if (points == Points::apart) {
            options.membersApart = programStoreOptions().membersApart;
        }
        auto store = SqlitePreferenceStore::open(building, options);
        const QString key = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);
        QList<PreferenceCollection::Entry> entries;
        entries.reserve(tracks);
        for (int i = 0; i < tracks; ++i) {
            entries.append({generatedTrackId(i), generatedRecord(i, points, texts)});
        }
        if (layout == Layout::entries) {
            store->declareCollection(key, {PreferenceCollection::Shape::object, {}});
            QCoro::waitFor(store->setCollection(
                key, PreferenceCollection(PreferenceCollection::Shape::object, std::move(entries))));
        } else {
            QCoro::waitFor(store->setStringUtf8(
                key, PreferenceCollection::assemble(PreferenceCollection::Shape::object, entries)));
        }
        QCoro::waitFor(store->setBool(QString::fromLatin1(DesktopOnboarding::kCompletedKey), true));
        if (setTracks > 0) {
            QCoro::waitFor(saveGeneratedSet(*store, setTracks, texts));
        }
    }
    // The store's files as it left them (its journal included) move into place together.
    const QDir dir = QFileInfo(building).dir();
    // The trailing wildcard also catches the journal files: "x.sqlite.building-wal" becomes
    // "x.sqlite-wal", the name SQLite looks for beside "x.sqlite".
    for (const QString& name : dir.entryList({QFileInfo(building).fileName() + QLatin1Char('*')}, QDir::Files)) {
        QFile::rename(dir.filePath(name), dir.filePath(name).replace(QStringLiteral(".building"), QString()));
    }
    return path;
}

QString engineFixtureStore(int tracks) {
    return generatedStore(tracks, Layout::entries, Points::apart);
}

// The -wal file can hold committed changes not yet in the main file, so copying the main file
// alone could lose data. QFile::copy does not overwrite, so the target names must be free.
void copyStoreFile(const QString& from, const QString& to) {
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(from + suffix)) {
            QFile::copy(from + suffix, to + suffix);
        }
    }
}
