/*
 * Holds the edit dialog's values from opening to saving. Opening takes two snapshots, the
 * analysis's values and the values first shown; the change marks compare mostly with the first,
 * while a save uses the second to find what the user touched and the first to decide whether an
 * edit is worth storing. Restoring and applying a found track only change the fields, so nothing
 * reaches an override until the save asks for one. The genre picker works from the same fields:
 * search text, then selected family, then the analysis's genre.
 */
#include "domain/track_edit_form.h"

#include "constants/genre_families.h"

namespace {

// No value means "follow the analysis": assigning the result to an override field clears an edit
// that equals the original.
std::optional<QString> editUnlessEqual(const QString& value, const QString& original) {
    return value == original ? std::nullopt : std::optional<QString>(value);
}

} // namespace

TrackEditForm TrackEditForm::open(const TrackMeta& track, const AudioAnalysis* analysis,
                                  const std::optional<TrackOverride>& trackOverride) {
    TrackEditForm form;
    // The title every view shows without an edit. Comparing with anything else (the bare file
    // name) would mark an untouched track as changed before the user typed anything, and a save
    // would store that title as an edit.
    if (analysis) {
        form.originalTitle = TrackMeta::displayTitle(*analysis, nullptr);
        form.originalArtist = analysis->track.artist.value_or(QString());
        form.originalGenre = analysis->genre;
        // The numeric level becomes a word here so that it can be compared with the word the
        // dialog edits.
        form.originalEnergy = TrackMeta::energyWord(analysis->energy.energyDJ);
        form.analysisTrackType = analysis->trackType;
    } else {
        // Without an analysis the title comes from the file name and the energy from level 5; the
        // original artist, genre and type stay empty, so a value shown for one of them counts as
        // differing or as an edit once changed.
        form.originalTitle = TrackMeta::titleFromFileName(track.fileName);
        form.originalEnergy = TrackMeta::energyWord(5);
    }
    // Notes have no counterpart in the analysis, so their original is the override's own text.
    form.originalNotes = trackOverride && trackOverride->notes ? *trackOverride->notes : QString();

    form.title = track.title;
    form.artist = track.artist.value_or(QString());
    form.notes = form.originalNotes;
    form.genre = track.displayStyle;
    form.energy = track.displayEnergy;
    form.trackType = track.trackType.value_or(QString());
    // The opened values are copied from the fields just filled, so these lines must stay below
    // those assignments.
    form.openedTrackType = form.trackType;
    form.openedTitle = form.title;
    form.openedArtist = form.artist;
    form.openedGenre = form.genre;
    form.openedEnergy = form.energy;
    // Stays unset when the genre belongs to no known family; the picker then falls back to the
    // original genre's family.
    form.selectedFamily = getFamilyForGenre(track.displayStyle);
    return form;
}

bool TrackEditForm::hasChanges() const {
    return titleDiffers() || artistDiffers() || genreDiffers() || energyDiffers() || notesDiffer() || typeDiffers();
}

std::optional<TrackOverride> TrackEditForm::overrideToSave(const std::optional<TrackOverride>& current) const {
    const QString trimmedTitle = title.trimmed();
    const QString trimmedNotes = notes.trimmed();
    // Starting from the override as it is now, not as it was at opening, keeps fields changed
    // elsewhere in the meantime.
    TrackOverride next = current.value_or(TrackOverride{});
    // Both sides are trimmed, so adding only spaces around the title is no change. With an
    // analysis title "Intro", opened as "Intro 2" and edited to "Intro", the stored title is
    // cleared.
    if (trimmedTitle != openedTitle.trimmed()) {
        // A blank title is no edit: a row without a name could not be found by a title search.
        next.title = trimmedTitle.isEmpty() ? std::nullopt : editUnlessEqual(trimmedTitle, originalTitle);
    }
    // Unlike a blank title, an emptied artist is stored as an empty text when the analysis has
    // one.
    if (artist.trimmed() != openedArtist.trimmed()) {
        next.artist = editUnlessEqual(artist.trimmed(), originalArtist);
    }
    if (genre != openedGenre) {
        next.style = editUnlessEqual(genre, originalGenre);
    }
    if (energy != openedEnergy) {
        next.energy = editUnlessEqual(energy, originalEnergy);
    }
    if (trimmedNotes != originalNotes.trimmed()) {
        next.notes = trimmedNotes.isEmpty() ? std::nullopt : std::optional<QString>(trimmedNotes);
    }
    // Choosing AUTO over an analysis type stores an empty text, which differs from having no
    // stored type; where the analysis has no type either, the field is cleared.
    if (trackType != openedTrackType) {
        next.trackType = editUnlessEqual(trackType, analysisTrackType);
    }
    if (next.isEmpty()) {
        return std::nullopt;
    }
    return next;
}

// The opened values stay untouched, so a later save still sees a restored field as changed and
// drops its stored edit.
void TrackEditForm::restoreAll() {
    title = originalTitle;
    artist = originalArtist;
    genre = originalGenre;
    energy = originalEnergy;
    // Blank notes make the save clear any stored ones.
    notes.clear();
    selectedFamily = getFamilyForGenre(originalGenre);
}

void TrackEditForm::applyIdentified(const QString& foundTitle, const QString& foundArtist,
                                    const std::optional<QString>& foundGenre) {
    title = foundTitle;
    artist = foundArtist;
    // The title and artist are replaced even by empty texts, but a missing genre must not wipe the
    // one already chosen.
    if (foundGenre && !foundGenre->isEmpty()) {
        genre = *foundGenre;
        selectedFamily = getFamilyForGenre(*foundGenre);
    }
}

const QStringList& TrackEditForm::familyTabOrder() {
    static const QStringList kOrder{
        QStringLiteral("Techno"),           QStringLiteral("House"),
        QStringLiteral("Trance"),           QStringLiteral("Drum & Bass"),
        QStringLiteral("Dubstep & Bass"),   QStringLiteral("Electro"),
        QStringLiteral("Disco & Funk"),     QStringLiteral("EDM & Festival"),
        QStringLiteral("Hard Dance"),       QStringLiteral("UK Sound"),
        QStringLiteral("Ambient & Downtempo"), QStringLiteral("Synthwave & Retro"),
        QStringLiteral("Hip Hop"),          QStringLiteral("Latin Urban"),
        QStringLiteral("Pop"),
    };
    return kOrder;
}

const QStringList& TrackEditForm::popularGenres() {
    static const QStringList kPopular{
        QStringLiteral("Techno"),          QStringLiteral("Tech House"),        QStringLiteral("House"),
        QStringLiteral("Deep House"),      QStringLiteral("Minimal Techno"),    QStringLiteral("Melodic Techno"),
        QStringLiteral("Progressive House"), QStringLiteral("Trance"),          QStringLiteral("Drum & Bass"),
        QStringLiteral("Electro"),         QStringLiteral("Dubstep"),           QStringLiteral("Ambient"),
        QStringLiteral("Acid House"),      QStringLiteral("Hard Techno"),       QStringLiteral("Industrial Techno"),
        QStringLiteral("Dub Techno"),      QStringLiteral("Nu Disco"),          QStringLiteral("Afro House"),
        QStringLiteral("Breaks"),          QStringLiteral("EDM"),               QStringLiteral("Hip Hop"),
        QStringLiteral("Electronic"),
    };
    return kPopular;
}

std::optional<QString> TrackEditForm::originalFamily() const {
    return getFamilyForGenre(originalGenre);
}

QStringList TrackEditForm::familyTabs() const {
    QStringList tabs;
    // For an original family of "Trance" the tabs run Trance, Techno, House, Drum & Bass and so
    // on. A family outside the fixed order still gets its tab, in front.
    if (const std::optional<QString> first = originalFamily()) {
        tabs.append(*first);
    }
    for (const QString& family : familyTabOrder()) {
        if (!tabs.contains(family)) {
            tabs.append(family);
        }
    }
    return tabs;
}

bool TrackEditForm::isTabSelected(const QString& family) const {
    // With nothing selected the original family's tab is marked; if that is unknown too, the
    // comparison with an empty optional is false and no tab is marked.
    return selectedFamily ? family == *selectedFamily : family == originalFamily();
}

QStringList TrackEditForm::chipGenres() const {
    if (!genreSearch.isEmpty()) {
        // A style listed under two families ("Afro House") is one chip.
        QStringList found = searchGenres(genreSearch);
        // Repeats go before the cut, otherwise they would use up places within the limit.
        found.removeDuplicates();
        return found.mid(0, kSearchLimit);
    }
    if (selectedFamily) {
        const QStringList* genres = genreFamilies().find(*selectedFamily);
        // A selected family that is not in the table gives no chips; only the original family
        // below falls through to the popular genres.
        return genres ? *genres : QStringList();
    }
    if (const std::optional<QString> family = originalFamily()) {
        const QStringList* genres = genreFamilies().find(*family);
        if (genres && !genres->isEmpty()) {
            return *genres;
        }
    }
    return popularGenres();
}

QString formatMinutesSeconds(qint64 seconds) {
    // 3725 seconds give 62 and a remainder of 5, padded to "62:05".
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
