#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include "models/audio_analysis.h"
#include "models/library_folder.h"
#include "models/smart_collection.h"
#include "models/track_meta.h"
#include "models/track_override.h"

#include <chrono>
#include <optional>

class AppLocalizations;

// What the track information dialog knows when it is built: the track, its analysis and override
// as the caller looked them up, and the organisation the services report for it.
struct TrackInfoInputs {
    TrackMeta track;
    std::optional<AudioAnalysis> analysis;
    std::optional<TrackOverride> trackOverride;
    bool favorite = false;
    QList<LibraryFolder> folders; // the track's folders in membership order
    // The collections that hold the track; none while collection matching is not available,
    // which leaves the group out rather than claim the track is in none.
    std::optional<QList<SmartCollection>> matchingCollections;
};

// Every text, colour and flag of the information sheet, decided once from its inputs so that the
// view only lays them out and the rules are tested without a window.
struct TrackInfoSheet {
    struct Badge {
        QString icon;
        QString text;
        QColor color;
        bool operator==(const Badge&) const = default;
    };
    struct Card {
        QString value;
        QString caption;
        QColor color;
        QString badge; // empty for none
        bool operator==(const Card&) const = default;
    };
    struct Chip {
        QString text;
        QColor color;
        bool operator==(const Chip&) const = default;
    };
    struct MetaRow {
        QString caption;
        QString value;
        std::optional<QColor> dot;
        bool operator==(const MetaRow&) const = default;
    };
    struct Flag {
        QString word;
        QColor color;
        bool set = false;
        bool operator==(const Flag&) const = default;
    };
    struct TimelineBox {
        double x = 0;
        double width = 0;
        QColor color;
        QString tooltip;
        bool operator==(const TimelineBox&) const = default;
    };

    // The values shown, an override's winning over the track's.
    QString title;
    QString artist;
    QString style;
    QString energy;
    std::optional<QString> trackType;

    QList<Badge> badges;
    QList<Card> cards;
    QList<Chip> chips;
    QList<MetaRow> metaRows;
    QList<Chip> folderChips;
    std::optional<QList<Chip>> collectionChips; // none: the group is not shown
    QString originIcon;
    QString originText;   // "Source: Desktop"
    QString analyzedText; // "Analyzed on: 01/02/2025 10:00"
    std::optional<QString> path;
    QString fileName;
    bool showStructure = false;
    QList<Flag> flags;
    QList<TrackSection> sections; // drawn as the timeline when not empty
    double duration = 0;          // of the analysis, seconds

    static TrackInfoSheet build(const TrackInfoInputs& inputs, const AppLocalizations& l10n);

    // The timeline's boxes across `width` pixels, in list order (a later one drawn over an
    // earlier one): each at least 2 px wide, so a short section stays visible.
    static QList<TimelineBox> timelineBoxes(const QList<TrackSection>& sections, double duration, double width);

    // The summary "Copy info" puts on the clipboard: English labels in both languages, a line
    // break after every line; the first line shows the override's title and artist.
    static QString copyText(const TrackInfoInputs& inputs);

    // How the sheet names where a tempo or genre came from, and its dot colour.
    static QString displaySource(const QString& source);
    static QColor sourceColor(const QString& source);
    static QColor sectionColor(const QString& type);
    // Rounded whole seconds as two two-digit fields: 83.4 gives "01:23".
    static QString formatSeconds(double seconds);
    // Whole minutes, ":" and the remaining whole seconds: 75 min gives "75:00".
    static QString formatDuration(std::chrono::milliseconds duration);
};
