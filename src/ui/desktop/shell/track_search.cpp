/*
 * Finds library tracks by text and works out Camelot codes for them. The search is a plain scan
 * over the given list and returns copies of the matches. The code lookup is independent of it: it
 * prefers what the track carries and falls back to a fixed table of key names.
 */
#include "ui/desktop/shell/track_search.h"

#include <QHash>

QList<TrackMeta> searchLibraryTracks(const QList<TrackMeta>& library, const QString& text, int limit) {
    QList<TrackMeta> found;
    if (text.size() < 2) {
        return found;
    }
    const QString needle = text.toLower();
    for (const TrackMeta& track : library) {
        // The fields are joined by "or", so a track matching in several of them is added once. A
        // missing artist counts as empty text, which cannot contain a needle of two or more
        // characters.
        if (track.title.toLower().contains(needle) ||
            track.artist.value_or(QString()).toLower().contains(needle) ||
            track.displayStyle.toLower().contains(needle)) {
            found.append(track);
            // Stops as soon as the limit is reached, so with 4 the rest of the library is not read
            // after the fourth match.
            if (found.size() >= limit) {
                break;
            }
        }
    }
    return found;
}

// Minor keys map to A codes and major keys to B codes. Both spellings of a black key have their
// own entry, such as "G#m" and "Abm" for 1A. The match is case-sensitive, so "am" finds nothing.
std::optional<QString> keyToCamelot(const QString& key) {
    static const QHash<QString, QString> table{
        {QStringLiteral("Abm"), QStringLiteral("1A")},  {QStringLiteral("G#m"), QStringLiteral("1A")},
        {QStringLiteral("B"), QStringLiteral("1B")},    {QStringLiteral("Ebm"), QStringLiteral("2A")},
        {QStringLiteral("D#m"), QStringLiteral("2A")},  {QStringLiteral("F#"), QStringLiteral("2B")},
        {QStringLiteral("Gb"), QStringLiteral("2B")},   {QStringLiteral("Bbm"), QStringLiteral("3A")},
        {QStringLiteral("A#m"), QStringLiteral("3A")},  {QStringLiteral("Db"), QStringLiteral("3B")},
        {QStringLiteral("C#"), QStringLiteral("3B")},   {QStringLiteral("Fm"), QStringLiteral("4A")},
        {QStringLiteral("Ab"), QStringLiteral("4B")},   {QStringLiteral("G#"), QStringLiteral("4B")},
        {QStringLiteral("Cm"), QStringLiteral("5A")},   {QStringLiteral("Eb"), QStringLiteral("5B")},
        {QStringLiteral("D#"), QStringLiteral("5B")},   {QStringLiteral("Gm"), QStringLiteral("6A")},
        {QStringLiteral("Bb"), QStringLiteral("6B")},   {QStringLiteral("A#"), QStringLiteral("6B")},
        {QStringLiteral("Dm"), QStringLiteral("7A")},   {QStringLiteral("F"), QStringLiteral("7B")},
        {QStringLiteral("Am"), QStringLiteral("8A")},   {QStringLiteral("C"), QStringLiteral("8B")},
        {QStringLiteral("Em"), QStringLiteral("9A")},   {QStringLiteral("G"), QStringLiteral("9B")},
        {QStringLiteral("Bm"), QStringLiteral("10A")},  {QStringLiteral("D"), QStringLiteral("10B")},
        {QStringLiteral("F#m"), QStringLiteral("11A")}, {QStringLiteral("Gbm"), QStringLiteral("11A")},
        {QStringLiteral("A"), QStringLiteral("11B")},   {QStringLiteral("C#m"), QStringLiteral("12A")},
        {QStringLiteral("Dbm"), QStringLiteral("12A")}, {QStringLiteral("E"), QStringLiteral("12B")},
    };
    const auto it = table.constFind(key);
    return it == table.constEnd() ? std::nullopt : std::optional<QString>(it.value());
}

// A stored code wins without being compared with the key: code "5A" with key "Am" stays "5A", and
// only without a code does "Am" give "8A".
std::optional<QString> camelotCodeOf(const TrackMeta& track) {
    if (track.camelot) {
        return track.camelot;
    }
    return track.key ? keyToCamelot(*track.key) : std::nullopt;
}
