#include "domain/track_sorter.h"

#include "domain/camelot_code.h"
#include "domain/track_index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Where the keys come from: computed from the records on the spot, or taken from an index.
struct ListSource {
    const QList<TrackMeta>& tracks;

    qsizetype size() const { return tracks.size(); }
    const TrackMeta& at(qsizetype i) const { return tracks.at(i); }
    QString title(qsizetype i) const { return tracks.at(i).title.toLower(); }
    QString artist(qsizetype i) const {
        const auto& artist = tracks.at(i).artist;
        return artist ? artist->toLower() : QString();
    }
    QString style(qsizetype i) const { return tracks.at(i).displayStyle.toLower(); }
    int energyRank(qsizetype i) const { return energySortRank(tracks.at(i).displayEnergy); }
    quint64 camelotValue(qsizetype i) const { return camelotSortValue(tracks.at(i).camelot); }
};

struct IndexSource {
    const TrackIndex& index;

    qsizetype size() const { return index.size(); }
    const TrackMeta& at(qsizetype i) const { return index.at(i); }
    QStringView title(qsizetype i) const { return index.keysAt(i).title(); }
    QStringView artist(qsizetype i) const { return index.keysAt(i).artist(); }
    QStringView style(qsizetype i) const { return index.keysAt(i).style(); }
    int energyRank(qsizetype i) const { return index.keysAt(i).energyRank; }
    quint64 camelotValue(qsizetype i) const { return index.keysAt(i).camelotValue; }
};

// A text sort key: the first four UTF-16 code units packed into one integer decide most
// comparisons without touching the text itself; only texts that share that prefix compare in
// full. Missing units pack as 0, so a text sorts before the longer texts it begins.
struct TextKey {
    quint64 prefix = 0;
    QStringView text;

    explicit TextKey(QStringView t) : text(t) {
        const qsizetype n = std::min<qsizetype>(text.size(), 4);
        for (qsizetype i = 0; i < 4; ++i) {
            prefix = (prefix << 16) | (i < n ? text.at(i).unicode() : 0u);
        }
    }
    friend bool operator<(const TextKey& a, const TextKey& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.text < b.text;
    }
};

// Decorate and sort: each key is computed once per record, then the (key, position) pairs are
// sorted. Gives the positions in their new order.
template <class Source, class KeyOf>
std::vector<qsizetype> orderBy(const Source& source, SortDirection direction, KeyOf keyOf) {
    using Key = std::decay_t<decltype(keyOf(qsizetype(0)))>;
    std::vector<std::pair<Key, qsizetype>> decorated;
    decorated.reserve(std::size_t(source.size()));
    for (qsizetype i = 0; i < source.size(); ++i) {
        decorated.emplace_back(keyOf(i), i);
    }
    if (direction == SortDirection::asc) {
        std::stable_sort(decorated.begin(), decorated.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
        std::stable_sort(decorated.begin(), decorated.end(),
                         [](const auto& a, const auto& b) { return b.first < a.first; });
    }
    std::vector<qsizetype> order;
    order.reserve(decorated.size());
    for (const auto& entry : decorated) {
        order.push_back(entry.second);
    }
    return order;
}

// Texts as sort keys. Keys view texts that stay put during the sort (the index's, the records'
// own); texts made on the spot (the plain list's lower-cased ones) are made once and kept here.
template <class Source, class TextOf>
std::vector<qsizetype> orderByText(const Source& source, SortDirection direction, TextOf textOf) {
    if constexpr (std::is_same_v<decltype(textOf(qsizetype(0))), QString>) {
        std::vector<QString> texts;
        texts.reserve(std::size_t(source.size()));
        for (qsizetype i = 0; i < source.size(); ++i) {
            texts.push_back(textOf(i));
        }
        return orderBy(source, direction, [&](qsizetype i) { return TextKey(texts[std::size_t(i)]); });
    } else {
        return orderBy(source, direction, [&](qsizetype i) { return TextKey(textOf(i)); });
    }
}

QStringView textOrEmpty(const std::optional<QString>& text) {
    return text ? QStringView(*text) : QStringView();
}

template <class Source> std::vector<qsizetype> sortedOrder(const Source& source, SortConfig config) {
    const SortDirection dir = config.direction;
    const auto track = [&source](qsizetype i) -> const TrackMeta& { return source.at(i); };
    switch (config.field) {
    case SortField::recent:
        return orderBy(source, dir, [&](qsizetype i) { return track(i).addedAt.usecSinceEpoch; });
    case SortField::energy:
        return orderBy(source, dir, [&](qsizetype i) { return source.energyRank(i); });
    case SortField::bpm:
        // A NaN would break the ordering the sort relies on; it is no readable tempo, like a
        // missing one.
        return orderBy(source, dir, [&](qsizetype i) {
            const double bpm = track(i).bpm.value_or(0.0);
            return std::isnan(bpm) ? 0.0 : bpm;
        });
    case SortField::key:
        return orderBy(source, dir, [&](qsizetype i) { return source.camelotValue(i); });
    case SortField::name:
        return orderByText(source, dir, [&](qsizetype i) { return source.title(i); });
    case SortField::artist:
        return orderByText(source, dir, [&](qsizetype i) { return source.artist(i); });
    case SortField::type:
        return orderByText(source, dir, [&](qsizetype i) { return textOrEmpty(track(i).trackType); });
    case SortField::duration:
        return orderBy(source, dir, [&](qsizetype i) { return qint64(track(i).duration.count()); });
    case SortField::style:
        return orderByText(source, dir, [&](qsizetype i) { return source.style(i); });
    case SortField::year:
        return orderByText(source, dir, [&](qsizetype i) { return textOrEmpty(track(i).year); });
    }
    Q_UNREACHABLE();
}

} // namespace

QList<TrackMeta> TrackSorter::sort(const QList<TrackMeta>& tracks, SortConfig config) {
    QList<TrackMeta> sorted;
    sorted.reserve(tracks.size());
    for (const qsizetype i : sortedOrder(ListSource{tracks}, config)) {
        sorted.append(tracks.at(i));
    }
    return sorted;
}

QList<TrackMeta> TrackSorter::sort(const TrackIndex& index, SortConfig config) {
    return sortIndex(index, config).tracks();
}

TrackIndex TrackSorter::sortIndex(const TrackIndex& index, SortConfig config) {
    return index.select(sortedOrder(IndexSource{index}, config));
}

int energySortRank(const QString& energy) {
    struct Rank {
        QStringView word;
        int rank;
    };
    static constexpr std::array kRanks{
        Rank{u"low", 1},  Rank{u"baja", 1}, Rank{u"medium", 2},    Rank{u"media", 2},
        Rank{u"high", 3}, Rank{u"alta", 3}, Rank{u"very_high", 4}, Rank{u"muy alta", 4},
    };
    const QString lower = energy.toLower();
    for (const Rank& r : kRanks) {
        if (lower == r.word) {
            return r.rank;
        }
    }
    return 2;
}

quint64 camelotSortValue(const std::optional<QString>& camelot) {
    const std::optional<CamelotCodeMatch> match = camelot ? findCamelotCode(*camelot) : std::nullopt;
    if (!match) {
        return 0;
    }
    // Unsigned so that n + 12 stays exact even for the largest number a code can hold.
    const quint64 n = quint64(match->number);
    return match->minor ? n : n + 12;
}
