/*
 * Ranks the tracks of a library as followers of a current track and explains each suggestion.
 * SuggestLibrary first turns ids, codes, genres, types and artists into small numbers; suggest
 * then expresses the current track as a Reference in those same numbers, so scoring an entry is
 * mostly integer comparison. A first pass scores without building text, and only the results to be
 * shown are scored again to collect reason keys, which SuggestReasonKeys later turns into display
 * texts. The numbers have meaning only within the library that issued them, so a Reference must
 * not be used with another one.
 */
#include "domain/smart_suggest_engine.h"

#include "domain/collection_matching.h"

#include "constants/camelot_constants.h"
#include "constants/energy_constants.h"
#include "domain/session_utils.h"
#include "l10n/app_localizations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

// Joins the reason keys in suggest and splits them again in localize, so both sides must use this
// same constant.
const QString kSuggestReasonSeparator = QStringLiteral(" \u2022 ");

// The genre families the suggestions call related; lower case.
const std::array<QStringList, 8>& suggestGenreGroups() {
    // Entries are matched as whole strings against lower-cased genres, so a new entry must be
    // written in lower case or it will not be found.
    static const std::array<QStringList, 8> groups{
        QStringList{"techno", "industrial techno", "hard techno", "peak time techno", "melodic techno",
                    "hypnotic techno", "acid techno", "detroit techno", "minimal techno", "dub techno"},
        QStringList{"house", "tech house", "deep house", "progressive house", "minimal house", "electro house",
                    "acid house", "chicago house"},
        QStringList{"trance", "progressive trance", "uplifting trance", "psytrance", "vocal trance", "tech trance",
                    "goa trance"},
        QStringList{"drum & bass", "dnb", "liquid dnb", "neurofunk", "jungle", "breakbeat"},
        QStringList{"dubstep", "riddim", "brostep", "bass music"},
        QStringList{"hardcore", "hardstyle", "uptempo hardcore", "gabber", "frenchcore"},
        QStringList{"ambient", "downtempo", "chillout", "electronica"},
        QStringList{"disco", "nu disco", "italo disco", "funk"},
    };
    return groups;
}

// The track types that flow well after a reference's type, in normalizeTrackType's form (the
// classifier's "peak_time" reads as "peak time").
const QHash<QString, QStringList>& suggestTypeFlow() {
    // A type without a row, such as "outro", yields an empty list and therefore no flow points.
    static const QHash<QString, QStringList> flow{
        {"intro", {"opener", "warmup"}},
        {"opener", {"warmup", "builder"}},
        {"warmup", {"builder", "peak"}},
        {"builder", {"peak", "peak time", "anthem"}},
        {"peak", {"peak", "peak time", "anthem", "mainstage"}},
        {"peak time", {"peak", "anthem", "mainstage", "breakdown"}},
        {"anthem", {"peak", "breakdown"}},
        {"mainstage", {"peak", "breakdown", "anthem"}},
        {"breakdown", {"builder", "peak", "transition"}},
        {"transition", {"builder", "warmup", "cooldown"}},
        {"filler", {"builder", "warmup", "transition"}},
        {"cooldown", {"closing", "outro"}},
        {"closing", {"outro", "cooldown"}},
    };
    return flow;
}

// Worth 15, 10, 8 and 0 points in this order. Neutral covers an equal genre as well as a genre
// missing on either side.
enum class SuggestGenreRelation : std::uint8_t { neutral, subgenre, related, none };

// Separate bits, because the history can hold both verdicts for one pair; then both apply and the
// pair nets -20 + 3 = -17.
enum SuggestVerdict : std::uint8_t { kSuggestRejected = 1, kSuggestAccepted = 2 };

// The relation of every pair of the 24 codes, worked out once with the shared arithmetic.
CamelotRelation suggestCodeRelation(int from, int to) {
    // Filled on the first call and only read afterwards. Neither argument is checked here, so
    // callers must have ruled out the -1 of an unknown code.
    static const auto table = [] {
        std::array<std::array<CamelotRelation, kCamelotCodeCount>, kCamelotCodeCount> t{};
        for (int i = 0; i < kCamelotCodeCount; ++i) {
            for (int j = 0; j < kCamelotCodeCount; ++j) {
                t[i][j] = camelotRelation(camelotCodeAt(i), camelotCodeAt(j));
            }
        }
        return t;
    }();
    return table[from][to];
}

// A tempo difference as the reasons write it: signed, whole, halves up.
QString suggestBpmValue(double difference, bool faster) {
    // The sign comes from the flag because the difference is passed as an absolute value: 2.5
    // gives "+3" when the candidate is faster and "-3" when it is slower.
    return (faster ? QStringLiteral("+") : QStringLiteral("-")) +
           QString::number(static_cast<long long>(std::floor(difference + 0.5)));
}

} // namespace

// ---- The prepared library ----

int SuggestLibrary::number(QHash<QString, int>& numbers, QStringList* texts, const QString& text) {
    // Empty text gets -1 and is not stored, so "absent" can be tested with a sign check and never
    // takes up a number.
    if (text.isEmpty()) {
        return -1;
    }
    auto it = numbers.constFind(text);
    if (it == numbers.cend()) {
        // The new number is the count before insertion, which is also the position the text takes
        // in the list appended to below. Hash and list must grow together, or a number would lead
        // to the wrong text.
        it = numbers.insert(text, int(numbers.size()));
        if (texts) {
            texts->append(text);
        }
    }
    return *it;
}

// Entries are built in track order, so m_entries[i] describes m_tracks[i]; suggest relies on this
// when it turns a kept index back into a track.
SuggestLibrary::SuggestLibrary(QList<TrackMeta> tracks) : m_tracks(std::move(tracks)) {
    m_entries.reserve(std::size_t(m_tracks.size()));
    m_ids.reserve(m_tracks.size());
    // Texts repeat across a library (a few hundred genres, a few words of energy): each distinct
    // text as written is lower-cased and looked up once.
    QHash<QString, int> genresAsWritten;
    QHash<QString, int> typesAsWritten;
    QHash<QString, int> artistsAsWritten;
    QHash<QString, int> levelsAsWritten;
    // Two steps: the spelling as written leads to a cached number, and only a new spelling is
    // lower-cased and numbered. "Techno" and "techno" are thus two cached spellings sharing one
    // genre number. The -1 of an empty text is cached as well.
    const auto lowered = [](QHash<QString, int>& asWritten, QHash<QString, int>& numbers, QStringList* texts,
                            const QString& text) {
        auto it = asWritten.constFind(text);
        if (it == asWritten.cend()) {
            it = asWritten.insert(text, number(numbers, texts, text.toLower()));
        }
        return *it;
    };
    for (const TrackMeta& track : std::as_const(m_tracks)) {
        Entry entry;
        // Tracks with the same id share a number, so a track listed twice is skipped in both
        // places when it is the reference.
        entry.id = number(m_ids, nullptr, track.id);
        const QString code = track.camelot.value_or(QString());
        // The code is not upper-cased here, unlike in MixingKey::of, and the reference's code is
        // treated the same way in suggest; the two must stay alike for their indices and text
        // numbers to compare.
        entry.code = camelotCodeIndex(code);
        // Any non-empty text gets a number, even one that is not a known code. Such an entry has
        // code -1 but a codeText of 0 or more, and can still match by equal text.
        entry.codeText = number(m_codeTexts, nullptr, code);
        auto level = levelsAsWritten.constFind(track.displayEnergy);
        if (level == levelsAsWritten.cend()) {
            level = levelsAsWritten.insert(track.displayEnergy,
                                           EnergyUtils::displayEnergyToDjLevel(track.displayEnergy));
        }
        entry.level = *level;
        if (const std::optional<double> bpm = SessionUtils::knownBpm(track)) {
            entry.bpm = *bpm;
            entry.hasBpm = true;
        }
        entry.genre = lowered(genresAsWritten, m_genres, &m_genreTexts, track.displayStyle);
        entry.type = lowered(typesAsWritten, m_types, &m_typeTexts, track.trackType.value_or(QString()));
        entry.artist = lowered(artistsAsWritten, m_artists, nullptr, track.artist.value_or(QString()));
        m_entries.push_back(entry);
    }
}

// ---- Scoring ----

// The reference's values, and its relation to every genre and type the library holds, worked
// out once per pass.
struct SmartSuggestEngine::Reference {
    // Stays -1 when the current track is not in the library; then no entry is skipped as being the
    // reference.
    int id = -1;
    bool hasBpm = false;
    double bpm = 0;
    // Tells whether the code text is non-empty, not whether it is a known code; that is what a
    // code of 0 or more says.
    bool hasCode = false;
    int code = -1;
    // Also -1 when the reference has a code that no library track carries, since no candidate
    // could equal it.
    int codeText = -1;
    int level = 5;
    int artist = -1;
    // For the neighbour rule: the compatible codes that are not the parallel key.
    std::array<bool, kCamelotCodeCount> neighbours{};
    std::vector<SuggestGenreRelation> genres; // by library genre number
    std::vector<bool> flowsTo;                // by library type number
    QHash<int, std::uint8_t> verdicts;        // by library id number
};

// The score is the raw sum of the rules and is not limited to 0..100. The best case is 30 + 30 +
// 25 + 15 + 5 + 3 = 108, the worst -15 - 20 = -35.
struct SmartSuggestEngine::Scored {
    int score = 0;
    bool bpmMatch = false;
    bool keyMatch = false;
    bool energyMatch = false;
    bool genreMatch = false;
};

bool SmartSuggestEngine::areGenresRelated(const QString& a, const QString& b) {
    const QString lowerA = a.toLower();
    const QString lowerB = b.toLower();
    const auto& groups = suggestGenreGroups();
    return std::any_of(groups.begin(), groups.end(), [&](const QStringList& group) {
        return group.contains(lowerA) && group.contains(lowerB);
    });
}

// True for the same number with the other letter: "8A" and "8B" both reduce to "8" but end
// differently, while "8A" and "8A" fail the second test. Only upper-case letters are stripped.
bool SmartSuggestEngine::isParallelKey(const QString& a, const QString& b) {
    QString numberA = a;
    QString numberB = b;
    numberA.remove(u'A').remove(u'B');
    numberB.remove(u'A').remove(u'B');
    return numberA == numberB && a.endsWith(u'A') != b.endsWith(u'A');
}

// With kWithReasons false the reasons pointer is null and no text is built. Both variants must
// give the same score, so changes to the score or the match flags belong outside the constexpr
// blocks; otherwise a result could be ranked by one score and shown with another.
template <bool kWithReasons>
SmartSuggestEngine::Scored SmartSuggestEngine::score(const SuggestConfig& config, const Reference& reference,
                                                     const SuggestLibrary& library, qsizetype index,
                                                     QStringList* reasons) {
    const SuggestLibrary::Entry& candidate = library.m_entries[std::size_t(index)];
    Scored result;

    // Tempo. A track without one (silence, a spoken word analysed at 0 BPM) mixes by no tempo:
    // it earns nothing here and is never a tempo match, on either side.
    if (reference.hasBpm && candidate.hasBpm) {
        // The bands are tried in order and the first fit wins. With a tolerance of 3 and a
        // reference at 128, a candidate at 130 earns 30, one at 133 (5 away, within 6) earns 15
        // without counting as a match, and one at 65 earns 20 because it is 1 from half the tempo.
        const double tolerance = config.bpmTolerance;
        const double d = std::abs(candidate.bpm - reference.bpm);
        const bool faster = candidate.bpm > reference.bpm;
        if (d <= tolerance) {
            result.score += 30;
            result.bpmMatch = true;
            if constexpr (kWithReasons) {
                reasons->append(d < 1 ? QStringLiteral("bpm_identical")
                                      : QStringLiteral("bpm_close:") + suggestBpmValue(d, faster));
            }
        } else if (d <= 2 * tolerance) {
            result.score += 15;
            if constexpr (kWithReasons) {
                reasons->append(QStringLiteral("bpm_adjust:") + suggestBpmValue(d, faster));
            }
        } else if (std::abs(candidate.bpm - 2 * reference.bpm) <= tolerance ||
                   std::abs(candidate.bpm - reference.bpm / 2) <= tolerance) {
            result.score += 20;
            result.bpmMatch = true;
            if constexpr (kWithReasons) {
                reasons->append(QStringLiteral("bpm_double_half"));
            }
        }
    }

    // Key: a code is looked up exactly as written; a reference without a row has no compatible
    // code.
    if (config.keyFilter == KeyFilterMode::all || !reference.hasCode || candidate.codeText < 0) {
        // Full points without a reason key: when the filter is off or a code is missing on either
        // side, the key must not count against the candidate.
        result.score += 30;
        result.keyMatch = true;
    } else {
        const bool compatible =
            reference.code >= 0 && candidate.code >= 0 && areCamelotIndicesCompatible(reference.code, candidate.code);
        // Used by the stricter filter only, where it lets two equal texts match even if they are
        // not among the known codes.
        const bool sameText = reference.codeText >= 0 && reference.codeText == candidate.codeText;
        std::optional<CamelotRelation> relation;
        if (config.keyFilter == KeyFilterMode::camelot) {
            if (compatible) {
                relation = suggestCodeRelation(reference.code, candidate.code);
            } else {
                // A clash still earns a little under the camelot filter, while the stricter branch
                // below gives nothing for it.
                result.score += 5;
            }
        } else if (sameText) {
            relation = CamelotRelation::sameKey;
        } else if (compatible && reference.neighbours[std::size_t(candidate.code)]) {
            // The neighbour flags leave out the parallel key, so for a reference in 8A the codes
            // 7A and 9A pass here and 8B earns no key points.
            relation = suggestCodeRelation(reference.code, candidate.code);
        }
        if (relation) {
            result.score += 30;
            result.keyMatch = true;
            if constexpr (kWithReasons) {
                reasons->append(camelotRelationKey(*relation));
            }
        }
    }

    // Energy.
    const int gap = std::abs(candidate.level - reference.level);
    // With a tolerance of 2, a gap of 2 earns 25, a gap of 4 earns 12 and a gap of 6 nothing. With
    // a tolerance of 0 the second band is empty, as a gap above 0 cannot be within 2 * 0.
    const int energyTolerance = config.energyTolerance;
    if (gap <= energyTolerance) {
        result.score += 25;
        result.energyMatch = true;
        if constexpr (kWithReasons) {
            reasons->append(gap == 0                                ? QStringLiteral("energy_same")
                            : candidate.level > reference.level ? QStringLiteral("energy_up")
                                                                    : QStringLiteral("energy_down"));
        }
    } else if (gap <= 2 * energyTolerance) {
        result.score += 12;
        if constexpr (kWithReasons) {
            reasons->append(candidate.level > reference.level ? QStringLiteral("energy_up_strong")
                                                              : QStringLiteral("energy_down_strong"));
        }
    }

    // Genre.
    const SuggestGenreRelation genre =
        candidate.genre < 0 ? SuggestGenreRelation::neutral : reference.genres[std::size_t(candidate.genre)];
    // The relation was looked up by genre number, so the text comparisons were paid for once per
    // distinct genre and not once per track. A candidate without a genre has no number to index
    // with and counts as neutral.
    switch (genre) {
    case SuggestGenreRelation::neutral:
        // No reason is added, because this case does not tell an equal genre from a missing one.
        result.score += 15;
        result.genreMatch = true;
        break;
    case SuggestGenreRelation::subgenre:
        result.score += 10;
        result.genreMatch = true;
        if constexpr (kWithReasons) {
            reasons->append(QStringLiteral("subgenre"));
        }
        break;
    case SuggestGenreRelation::related:
        result.score += 8;
        result.genreMatch = true;
        if constexpr (kWithReasons) {
            reasons->append(QStringLiteral("related_genre"));
        }
        break;
    case SuggestGenreRelation::none:
        break;
    }

    // Track-type flow.
    if (candidate.type >= 0 && reference.flowsTo[std::size_t(candidate.type)]) {
        // The sign test in the condition has to come first, since a type of -1 would index outside
        // flowsTo.
        result.score += 5;
        if constexpr (kWithReasons) {
            // Shows the library's lower-cased text, not the normalized one, so "peak_time" keeps
            // its underscore here.
            reasons->append(QStringLiteral("flow_to:") + library.m_typeTexts.at(candidate.type));
        }
    }

    // Artist.
    if (candidate.artist >= 0 && candidate.artist == reference.artist) {
        // The sign test keeps two tracks without an artist, both -1, from being taken for the same
        // artist.
        result.score -= 15;
        if constexpr (kWithReasons) {
            reasons->append(QStringLiteral("same_artist"));
        }
    }

    // The user's earlier verdicts on this pair.
    if (!reference.verdicts.isEmpty()) {
        // An id without a verdict reads as 0, so neither bit test below applies.
        const std::uint8_t verdicts = reference.verdicts.value(candidate.id, 0);
        if (verdicts & kSuggestRejected) {
            result.score -= 20;
            if constexpr (kWithReasons) {
                reasons->append(QStringLiteral("previously_rejected"));
            }
        }
        if (verdicts & kSuggestAccepted) {
            result.score += 3;
            if constexpr (kWithReasons) {
                reasons->append(QStringLiteral("previously_accepted"));
            }
        }
    }
    return result;
}

QList<SuggestResult> SmartSuggestEngine::suggest(const SuggestConfig& config,
                                                 const QList<SuggestHistoryEntry>& history,
                                                 const QList<TrackMeta>& library, const TrackMeta& current) {
    // Prepares the library anew on each call. Callers that ask repeatedly about the same tracks
    // can keep a SuggestLibrary and use the other overload.
    return suggest(config, history, SuggestLibrary(library), current);
}

QList<SuggestResult> SmartSuggestEngine::suggest(const SuggestConfig& config,
                                                 const QList<SuggestHistoryEntry>& history,
                                                 const SuggestLibrary& library, const TrackMeta& current) {
    Reference reference;
    reference.id = library.m_ids.value(current.id, -1);
    if (const std::optional<double> bpm = SessionUtils::knownBpm(current)) {
        reference.bpm = *bpm;
        reference.hasBpm = true;
    }
    const QString code = current.camelot.value_or(QString());
    reference.hasCode = !code.isEmpty();
    reference.code = camelotCodeIndex(code);
    // Looks the text up without adding it, as the library is shared and constant here.
    reference.codeText = reference.hasCode ? library.m_codeTexts.value(code, -1) : -1;
    if (reference.code >= 0) {
        for (int other = 0; other < kCamelotCodeCount; ++other) {
            // For 8A this marks 8A, 7A and 9A: 8B is compatible too, but is removed as the
            // parallel key.
            reference.neighbours[std::size_t(other)] =
                areCamelotIndicesCompatible(reference.code, other) && !isParallelKey(code, camelotCodeAt(other));
        }
    }
    reference.level = EnergyUtils::displayEnergyToDjLevel(current.displayEnergy);
    const QString artist = current.artist.value_or(QString()).toLower();
    reference.artist = artist.isEmpty() ? -1 : library.m_artists.value(artist, -1);

    const QString genre = current.displayStyle.toLower();
    reference.genres.reserve(std::size_t(library.m_genreTexts.size()));
    // One relation is pushed per genre text, in list order, so that the genre number of an entry
    // indexes it directly.
    for (const QString& other : library.m_genreTexts) {
        SuggestGenreRelation relation = SuggestGenreRelation::none;
        // The order of the tests decides the points. From "techno", "hard techno" is a subgenre by
        // containment, although both share a group; "hard techno" and "acid techno" only get as
        // far as related. The empty reference must be handled first, because every text contains
        // the empty string.
        if (genre.isEmpty() || other == genre) {
            relation = SuggestGenreRelation::neutral;
        } else if (other.contains(genre) || genre.contains(other)) {
            relation = SuggestGenreRelation::subgenre;
        } else if (areGenresRelated(other, genre)) {
            relation = SuggestGenreRelation::related;
        }
        reference.genres.push_back(relation);
    }

    // "peak_time" (the classifier's) and "peak time" (typed) are one type.
    const QString type = CollectionMatching::normalizeTrackType(current.trackType.value_or(QString()));
    const QStringList flowsTo = type.isEmpty() ? QStringList() : suggestTypeFlow().value(type);
    reference.flowsTo.reserve(std::size_t(library.m_typeTexts.size()));
    for (const QString& other : library.m_typeTexts) {
        // Normalizing each library type flags "peak_time" and "peak time" alike, although they
        // have separate type numbers.
        reference.flowsTo.push_back(flowsTo.contains(CollectionMatching::normalizeTrackType(other)));
    }

    // The verdicts on suggestions after this reference, by candidate, gathered once.
    for (const SuggestHistoryEntry& entry : history) {
        // Direction counts: a verdict on B after A says nothing about A after B.
        if (entry.sourceTrackId != current.id) {
            continue;
        }
        const int candidate = library.m_ids.value(entry.suggestedTrackId, -1);
        if (candidate < 0) {
            continue;
        }
        if (entry.action == QLatin1String(SuggestHistoryEntry::kRejected)) {
            // A new key starts at 0 and the bit is only set, so three rejections of the same pair
            // cost the same 20 points as one.
            reference.verdicts[candidate] |= kSuggestRejected;
        } else if (entry.action == QLatin1String(SuggestHistoryEntry::kAccepted)) {
            reference.verdicts[candidate] |= kSuggestAccepted;
        }
    }

    struct Kept {
        int score;
        qsizetype index;
    };
    std::vector<Kept> kept;
    const qsizetype count = library.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (reference.id >= 0 && library.m_entries[std::size_t(i)].id == reference.id) {
            continue; // the reference itself
        }
        const Scored scored = score<false>(config, reference, library, i, nullptr);
        // The raw score is compared, so penalties can push a candidate below the minimum.
        if (scored.score >= config.minScore) {
            kept.push_back(Kept{scored.score, i});
        }
    }
    // A negative maxResults is raised to 0 before the conversion; as an unsigned value it would
    // become huge and show everything.
    const std::size_t shown = std::min(kept.size(), std::size_t(std::max(config.maxResults, 0)));
    // Only the part to be shown is put in order. Equal scores fall back to library position, which
    // makes the order fully determined, as partial_sort itself does not keep ties in place.
    std::partial_sort(kept.begin(), kept.begin() + std::ptrdiff_t(shown), kept.end(),
                      [](const Kept& a, const Kept& b) { return a.score != b.score ? a.score > b.score : a.index < b.index; });

    QList<SuggestResult> results;
    results.reserve(qsizetype(shown));
    for (std::size_t k = 0; k < shown; ++k) {
        QStringList reasons;
        const Scored scored = score<true>(config, reference, library, kept[k].index, &reasons);
        SuggestResult result;
        result.track = library.m_tracks.at(kept[k].index);
        // Clamped only for display, after the ranking: 108 and 103 both show as 100, yet the 108
        // comes first.
        result.score = std::clamp(double(scored.score), 0.0, 100.0);
        result.bpmMatch = scored.bpmMatch;
        result.keyMatch = scored.keyMatch;
        result.energyMatch = scored.energyMatch;
        result.genreMatch = scored.genreMatch;
        // The reasons can be empty when the points came from neutral cases alone, such as a
        // missing code or an equal genre; this key then keeps the text from being blank.
        result.reasons = reasons.isEmpty() ? QStringLiteral("compatible") : reasons.join(kSuggestReasonSeparator);
        results.append(std::move(result));
    }
    return results;
}

// ---- Shown reasons ----

QString SuggestReasonKeys::localize(const AppLocalizations& l10n, const QString& reasons) {
    // Takes the joined keys apart, translates each one and joins them in the same order.
    QStringList shown;
    for (const QString& piece : reasons.split(kSuggestReasonSeparator)) {
        shown.append(localizeOne(l10n, piece.trimmed()));
    }
    return shown.join(kSuggestReasonSeparator);
}

QString SuggestReasonKeys::localizeOne(const AppLocalizations& l10n, const QString& key) {
    // Only the first colon divides, so "bpm_close:+2" gives the name "bpm_close" and the value
    // "+2", and further colons stay in the value. A key that starts with a colon is kept whole.
    const qsizetype colon = key.indexOf(u':');
    const QString name = colon >= 1 ? key.left(colon) : key;
    const QString value = colon >= 1 ? key.mid(colon + 1) : QString();
    using Text = QString (AppLocalizations::*)() const;
    using TextWithValue = QString (AppLocalizations::*)(const QString&) const;
    static const QHash<QString, Text> texts{
        {QStringLiteral("bpm_identical"), &AppLocalizations::suggestReasonBpmIdentical},
        {QStringLiteral("bpm_double_half"), &AppLocalizations::suggestReasonBpmDoubleHalf},
        {QStringLiteral("same_key"), &AppLocalizations::suggestReasonSameKey},
        {QStringLiteral("key_compatible"), &AppLocalizations::suggestReasonKeyCompatible},
        {QStringLiteral("key_up"), &AppLocalizations::suggestReasonKeyUp},
        {QStringLiteral("key_down"), &AppLocalizations::suggestReasonKeyDown},
        {QStringLiteral("minor_to_major"), &AppLocalizations::suggestReasonMinorToMajor},
        {QStringLiteral("major_to_minor"), &AppLocalizations::suggestReasonMajorToMinor},
        {QStringLiteral("energy_same"), &AppLocalizations::suggestReasonEnergySame},
        {QStringLiteral("energy_up"), &AppLocalizations::suggestReasonEnergyUp},
        {QStringLiteral("energy_down"), &AppLocalizations::suggestReasonEnergyDown},
        {QStringLiteral("energy_up_strong"), &AppLocalizations::suggestReasonEnergyUpStrong},
        {QStringLiteral("energy_down_strong"), &AppLocalizations::suggestReasonEnergyDownStrong},
        {QStringLiteral("subgenre"), &AppLocalizations::suggestReasonSubgenre},
        {QStringLiteral("related_genre"), &AppLocalizations::suggestReasonRelatedGenre},
        {QStringLiteral("same_artist"), &AppLocalizations::suggestReasonSameArtist},
        {QStringLiteral("compatible"), &AppLocalizations::suggestReasonCompatible},
    };
    static const QHash<QString, TextWithValue> textsWithValue{
        {QStringLiteral("bpm_close"), &AppLocalizations::suggestReasonBpmClose},
        {QStringLiteral("bpm_adjust"), &AppLocalizations::suggestReasonBpmAdjust},
        {QStringLiteral("flow_to"), &AppLocalizations::suggestReasonFlowTo},
    };
    // English in both languages.
    static const QHash<QString, QString> fixedTexts{
        {QStringLiteral("previously_rejected"), QStringLiteral("Previously rejected")},
        {QStringLiteral("previously_accepted"), QStringLiteral("Previously accepted")},
    };
    if (const auto it = texts.constFind(name); it != texts.cend()) {
        // The iterator yields a pointer to a member function, which is then called on l10n, so the
        // text follows the language of the object passed in and not the one in use when the table
        // was built.
        return (l10n.**it)();
    }
    if (const auto it = textsWithValue.constFind(name); it != textsWithValue.cend()) {
        return (l10n.**it)(value);
    }
    // An unknown name returns the whole key unchanged, value included, so a reason without a text
    // here is shown raw and not lost.
    return fixedTexts.value(name, key);
}
