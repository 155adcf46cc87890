/*
 * Turns the batch dialog's raw texts into an edit and lays that edit over one track's override,
 * where an unset field means the track keeps its own value.
 */
#include "domain/batch_edit.h"

BatchEdit BatchEdit::fromInput(const std::optional<QString>& genreText, const std::optional<QString>& tagsText,
                               const std::optional<QString>& trackType) {
    BatchEdit edit;
    if (genreText && !genreText->trimmed().isEmpty()) {
        edit.genre = genreText->trimmed();
    }
    if (trackType && !trackType->isEmpty()) {
        edit.trackType = trackType;
    }
    if (tagsText) {
        for (const QString& piece : tagsText->split(QLatin1Char(','))) {
            const QString tag = piece.trimmed();
            // The comparison is exact, so "a, A, a" becomes "a" and "A".
            if (!tag.isEmpty() && !edit.tags.contains(tag)) {
                edit.tags.append(tag);
            }
        }
    }
    return edit;
}

TrackOverride BatchEdit::applyTo(TrackOverride trackOverride) const {
    if (genre) {
        trackOverride.style = genre;
    }
    if (trackType) {
        trackOverride.trackType = trackType;
    }
    // Without this check an override with unset tags would end up with an empty list.
    if (!tags.isEmpty()) {
        QStringList merged = trackOverride.tags.value_or(QStringList{});
        for (const QString& tag : tags) {
            if (!merged.contains(tag)) {
                merged.append(tag);
            }
        }
        trackOverride.tags = merged;
    }
    return trackOverride;
}
