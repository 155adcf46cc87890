#pragma once

#include <QString>
#include <QStringList>

#include "models/audio_analysis.h"
#include "models/track_meta.h"
#include "models/track_override.h"

#include <optional>

// The values of the track edit dialog and the rules between them, kept apart from its widgets so
// that every decision (what differs from the analysis, what a save stores, what the genre picker
// lists) is tested without a window.
//
// The marks compare with what the analysis says (the originals), not with the values the dialog
// opened with: a title the user changed last week still shows as changed. A save touches only the
// values the user changed in the dialog, and stores each only where it differs from the
// analysis, so a value edited back to the analysis's own is dropped from the override and
// follows the analysis again; what the user left alone stays as the override holds it at saving
// (a reset agreed to while the dialog was open is not undone by it).
class TrackEditForm {
public:
    // The dialog's values when it opens on `track`; `analysis` and `trackOverride` are the
    // track's entries in the library and the overrides, read once.
    static TrackEditForm open(const TrackMeta& track, const AudioAnalysis* analysis,
                              const std::optional<TrackOverride>& trackOverride);

    // What the user edits. The three texts are kept as typed; comparisons trim them.
    QString title;
    QString artist;
    QString notes;
    QString genre;
    QString energy;    // "low", "medium", "high", "very_high", or another word kept as it is
    QString trackType; // "" is the AUTO choice
    QString genreSearch;
    std::optional<QString> selectedFamily;

    // What the analysis says, fixed at opening.
    QString originalTitle;
    QString originalArtist;
    QString originalGenre;
    QString originalEnergy;
    QString originalNotes;     // the override's notes at opening
    QString openedTrackType;   // the track's type at opening ("" for none)
    QString analysisTrackType; // the analysis's type at opening ("" without one)
    // What the fields showed at opening, to tell what the user changed.
    QString openedTitle;
    QString openedArtist;
    QString openedGenre;
    QString openedEnergy;

    bool titleDiffers() const { return title.trimmed() != originalTitle; }
    bool artistDiffers() const { return artist.trimmed() != originalArtist; }
    bool genreDiffers() const { return genre != originalGenre; }
    bool energyDiffers() const { return energy != originalEnergy; }
    bool notesDiffer() const { return notes.trimmed() != originalNotes; }
    bool typeDiffers() const { return trackType != openedTrackType; }
    bool hasChanges() const;

    // The override a save stores, or none when nothing is left to store (the track's override is
    // then removed). `current` is the track's override at the moment of saving: the fields the
    // user changed in the dialog are set on it (or cleared, where they equal the analysis's);
    // every other field, the artwork address, beat-grid corrections and tags among them, stays as
    // it holds them, so a beat grid adjusted in the waveform editor while the dialog was open
    // survives.
    std::optional<TrackOverride> overrideToSave(const std::optional<TrackOverride>& current) const;

    // Back to the analysis's values; the type and the genre search stay as they are.
    void restoreAll();
    void restoreTitle() { title = originalTitle; }
    void restoreArtist() { artist = originalArtist; }

    // The found title and artist replace the texts; a found genre that is not empty replaces the
    // genre and selects its family.
    void applyIdentified(const QString& foundTitle, const QString& foundArtist,
                         const std::optional<QString>& foundGenre);

    // The genre picker.
    static const QStringList& familyTabOrder();
    static const QStringList& popularGenres();
    static constexpr int kSearchLimit = 15;

    std::optional<QString> originalFamily() const;
    // The family of the analysis's genre first, then the fixed tab order without repeats.
    QStringList familyTabs() const;
    bool isTabSelected(const QString& family) const;
    bool showsFamilyTabs() const { return genreSearch.isEmpty(); }
    // The chips: search results, else the chosen family's genres, else the original family's,
    // else the popular genres.
    QStringList chipGenres() const;
    bool isChipSelected(const QString& chip) const { return chip.compare(genre, Qt::CaseInsensitive) == 0; }
    bool isChipOriginal(const QString& chip) const {
        return chip.compare(originalGenre, Qt::CaseInsensitive) == 0;
    }
};

// Whole seconds as minutes (not wrapped into hours), ":" and two-digit seconds: 245 gives "4:05".
QString formatMinutesSeconds(qint64 seconds);
