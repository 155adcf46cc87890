/*
 * Decides which tracks match a filter's search text, styles, energies and track types; a track
 * must pass each criterion that is set. The criteria are prepared once per run, then tried on the
 * tracks in order, so the result keeps the list's order. A plain list has its texts lower-cased
 * during the run, while an index brings lower-cased keys and gets back a selection of positions.
 * Both ways share the checks that follow the search, so they must agree on what a lower-cased
 * style is.
 */
#include "domain/track_filter.h"

#include "domain/track_index.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// Plain code-unit search; QString::contains sets up a rolling hash on every call, which costs
// more than the search itself for titles this short.
bool containsText(QStringView haystack, QStringView needle) {
    // The views look at the strings' own UTF-16 units without copying; both sides must already be
    // lower-cased, as the search is exact.
    const std::u16string_view h(haystack.utf16(), std::size_t(haystack.size()));
    const std::u16string_view n(needle.utf16(), std::size_t(needle.size()));
    return h.find(n) != std::u16string_view::npos;
}

// The criteria prepared once per filter run: the query and the energy words lower-cased and
// normalised once instead of once per track.
class Criteria {
public:
    // The separator test reads the lowered query, so that member must stay declared before the
    // flag.
    explicit Criteria(const FilterConfig& config)
        : m_config(config), m_query(config.searchQuery.toLower()),
          m_queryMaySpanTexts(m_query.contains(TrackIndex::kSeparator)) {
        for (const QString& energy : config.energies) {
            const QString lower = energy.toLower();
            m_energies.push_back({lower, normalizeEnergy(lower)});
        }
    }

    bool accepts(const TrackMeta& track) const {
        std::optional<QString> style;
        // Lowers the style on first use and keeps it, so a track rejected or accepted earlier may
        // never pay for it, and the search and the style check share one result.
        const auto lowerStyle = [&]() -> const QString& {
            if (!style) {
                style = track.displayStyle.toLower();
            }
            return *style;
        };
        if (!m_query.isEmpty() && !containsText(track.title.toLower(), m_query) &&
            !(track.artist && containsText(track.artist->toLower(), m_query)) &&
            !containsText(lowerStyle(), m_query)) {
            return false;
        }
        return acceptsBesidesSearch(track, [&] { return lowerStyle(); });
    }

    bool accepts(const TrackMeta& track, const TrackIndex::Keys& keys) const {
        if (!m_query.isEmpty()) {
            // The joined text is title, artist and style with separators between them. A query
            // without a separator cannot match across a boundary: "bc" is not found in "ab",
            // separator, "cd". One that contains a separator could, so each text is then searched
            // alone.
            const bool found = m_queryMaySpanTexts ? containsText(keys.title(), m_query) ||
                                                         containsText(keys.artist(), m_query) ||
                                                         containsText(keys.style(), m_query)
                                                   : containsText(keys.lowered, m_query);
            if (!found) {
                return false;
            }
        }
        return acceptsBesidesSearch(track, [&] { return keys.style().toString(); });
    }

private:
    template <class LowerStyle>
    bool acceptsBesidesSearch(const TrackMeta& track, LowerStyle lowerStyle) const {
        // The configured styles are compared as they stand with a lower-cased one, so they must be
        // lower case themselves.
        if (!m_config.styles.isEmpty() && !m_config.styles.contains(lowerStyle())) {
            return false;
        }
        if (!m_energies.empty() && !acceptsEnergy(track.displayEnergy.toLower())) {
            return false;
        }
        // Once types are chosen, a track without a type is left out.
        if (!m_config.trackTypes.isEmpty() &&
            !(track.trackType && m_config.trackTypes.contains(track.trackType->toLower()))) {
            return false;
        }
        return true;
    }

    bool acceptsEnergy(const QString& energy) const {
        const QString normalized = normalizeEnergy(energy);
        for (const auto& [lower, lowerNormalized] : m_energies) {
            // Comparing normalised words lets a chosen "alta" accept a track marked "high"; words
            // outside the table match only themselves.
            if (lower == energy || lowerNormalized == normalized) {
                return true;
            }
        }
        return false;
    }

    // A reference, so the configuration must outlive this object; both filter methods use it only
    // within their own call.
    const FilterConfig& m_config;
    QString m_query;
    bool m_queryMaySpanTexts;
    std::vector<std::pair<QString, QString>> m_energies; // lower-cased, and that normalised
};

} // namespace

QList<TrackMeta> TrackFilter::filter(const QList<TrackMeta>& tracks) const {
    if (!m_config.hasActiveFilters()) {
        return tracks;
    }
    const Criteria criteria(m_config);
    QList<TrackMeta> kept;
    for (const TrackMeta& track : tracks) {
        if (criteria.accepts(track)) {
            kept.append(track);
        }
    }
    return kept;
}

TrackIndex TrackFilter::filter(const TrackIndex& index) const {
    if (!m_config.hasActiveFilters()) {
        return index;
    }
    const Criteria criteria(m_config);
    // Positions count within the given index, which may itself be a selection; they are gathered
    // in ascending order and the index translates them to its own rows.
    std::vector<qsizetype> kept;
    for (qsizetype i = 0; i < index.size(); ++i) {
        if (criteria.accepts(index.at(i), index.keysAt(i))) {
            kept.push_back(i);
        }
    }
    return index.select(kept);
}

QString normalizeEnergy(const QString& energy) {
    struct Word {
        QStringView word;
        QStringView normalized;
    };
    // The English words are listed too, so that "HIGH" comes back as "high" instead of unchanged.
    static constexpr std::array kWords{
        Word{u"low", u"low"},
        Word{u"baja", u"low"},
        Word{u"medium", u"medium"},
        Word{u"media", u"medium"},
        Word{u"high", u"high"},
        Word{u"alta", u"high"},
        Word{u"very_high", u"very_high"},
        Word{u"muy alta", u"very_high"},
        Word{u"very high", u"very_high"},
    };
    const QString lower = energy.toLower();
    for (const Word& w : kWords) {
        if (lower == w.word) {
            return w.normalized.toString();
        }
    }
    // Returns the input rather than its lowered copy, so callers wanting a match in any case must
    // lower it first, as the criteria do.
    return energy;
}
