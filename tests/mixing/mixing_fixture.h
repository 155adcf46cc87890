/*
 * Builds track specs backed by one-byte files in a temporary directory, plays tracks by id and
 * reads back the suggestion list. A test hands the specs to the library, play() finds the record
 * among the mixing tracks and waits for the player, and the result helpers then read the list for
 * that state. The root and its fakes come from the base class.
 */
#pragma once

#include "library/library_fixture.h"
#include "providers/desktop_player_notifier.h"
#include "providers/library_tracks_provider.h"
#include "providers/smart_suggest_providers.h"
#include "services/preview_player.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// A library fixture whose tracks have files on disk, so the player and the preview player
// (both on fakes) play them locally.
class MixingFixture : public LibraryFixture {
public:
    explicit MixingFixture(const char* language = "en") : LibraryFixture(language) {}

    TrackSpec spec(const QString& id, const QString& camelot, double bpm, int energy,
                   const QString& genre = QStringLiteral("techno")) {
        TrackSpec s;
        s.id = id;
        s.title = QStringLiteral("Title ") + id;
        s.artist = QStringLiteral("Artist ") + id;
        s.camelot = camelot;
        s.bpm = bpm;
        s.energy = energy;
        s.genre = genre;
        s.path = m_files.filePath(id + QStringLiteral(".mp3"));
        QFile file(s.path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        return s;
    }

    // Adds one analysis as the library's import does.
    void addAnalysis(const QString& id, AnalysisPtr analysis) {
        root().get<AnalysisCacheNotifier>().addAnalysis(id, std::move(analysis));
    }

    TrackMeta libraryTrack(const QString& id) {
        for (const TrackMeta& t : root().get<MixingTracksProvider>().get()) {
            if (t.id == id) {
                return t;
            }
        }
        // An unknown id gives a default TrackMeta, which play() passes on to the player unchecked.
        return {};
    }

    void play(const QString& id) {
        QCoro::waitFor(root().get<DesktopPlayerNotifier>().playTrack(libraryTrack(id)));
    }

    const QList<SuggestResult>& results() { return root().get<SmartSuggestResultsProvider>().get(); }

    // Returns a copy, so a test can keep a score from before an action and compare it with the
    // recomputed one.
    std::optional<SuggestResult> resultFor(const QString& id) {
        for (const SuggestResult& r : results()) {
            if (r.track.id == id) {
                return r;
            }
        }
        return std::nullopt;
    }

    QStringList resultIds() {
        QStringList ids;
        for (const SuggestResult& r : results()) {
            ids.append(r.track.id);
        }
        return ids;
    }

private:
    // Destroyed before the base class, so the files go while the fixture's root still exists.
    QTemporaryDir m_files;
};
