#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "models/suggest_config.h"
#include "models/suggest_history_entry.h"
#include "models/suggest_result.h"
#include "models/track_meta.h"

#include <vector>

class AppLocalizations;

// A library made ready for the smart suggest: what the scoring reads of every track (tempo,
// code, energy level, and the lower-cased genre, type and artist as numbers), worked out once
// per library change so that each suggestion pass compares numbers instead of texts.
class SuggestLibrary {
public:
    SuggestLibrary() = default;
    explicit SuggestLibrary(QList<TrackMeta> tracks);

    const QList<TrackMeta>& tracks() const { return m_tracks; }
    qsizetype size() const { return m_tracks.size(); }

private:
    friend class SmartSuggestEngine;

    // Texts are numbered per kind in order of first appearance; -1 stands for an empty text.
    struct Entry {
        int id = -1;
        int code = -1;      // camelotCodeIndex of the exact text
        int codeText = -1;  // the exact code text; -1 when absent or empty
        int level = 5;
        double bpm = 0;
        bool hasBpm = false;
        int genre = -1;
        int type = -1;
        int artist = -1;
    };

    static int number(QHash<QString, int>& numbers, QStringList* texts, const QString& text);

    QList<TrackMeta> m_tracks;
    std::vector<Entry> m_entries;
    QHash<QString, int> m_ids;
    QHash<QString, int> m_codeTexts;
    QHash<QString, int> m_genres;
    QHash<QString, int> m_types;
    QHash<QString, int> m_artists;
    QStringList m_genreTexts; // by number
    QStringList m_typeTexts;  // by number
};

// Proposes what to play after a reference track: every other library track is scored on tempo,
// key, energy, genre, track-type flow, artist and the user's earlier verdicts; the ten best that
// reach the minimum score come back, best first, each with the reasons that earned its score.
// Equal scores keep library order, so the same inputs always give the same list.
class SmartSuggestEngine {
public:
    SmartSuggestEngine() = delete;

    static QList<SuggestResult> suggest(const SuggestConfig& config, const QList<SuggestHistoryEntry>& history,
                                        const SuggestLibrary& library, const TrackMeta& current);
    static QList<SuggestResult> suggest(const SuggestConfig& config, const QList<SuggestHistoryEntry>& history,
                                        const QList<TrackMeta>& library, const TrackMeta& current);

private:
    struct Reference;
    struct Scored;
    template <bool kWithReasons>
    static Scored score(const SuggestConfig& config, const Reference& reference, const SuggestLibrary& library,
                        qsizetype index, QStringList* reasons);

    // One of the genre groups holds both texts, lower-cased.
    static bool areGenresRelated(const QString& a, const QString& b);
    // The same code number with the other letter ("A" when the code ends in "A", else "B").
    static bool isParallelKey(const QString& a, const QString& b);
};

// The shown text of the reasons: each key in the user's language (a value behind its colon kept),
// joined again by " • ". Keys it does not know pass unchanged. The result is plain text: values
// such as track types come from user data.
class SuggestReasonKeys {
public:
    SuggestReasonKeys() = delete;

    static QString localize(const AppLocalizations& l10n, const QString& reasons);

private:
    static QString localizeOne(const AppLocalizations& l10n, const QString& key);
};
