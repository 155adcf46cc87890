#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "models/smart_collection.h"
#include "utils/timestamp.h"

#include <functional>
#include <optional>

// The working values of the add-rule dialog, apart from any widget. One set of values serves
// every kind and survives going back to the kind list, so what was typed or picked for one kind
// is still there when another kind is chosen.
struct AddRuleState {
    std::optional<CollectionRuleType> kind;
    double bpmStart = 120.0;
    double bpmEnd = 140.0;
    QStringList keys; // Camelot codes, in the order picked
    QString referenceKey = QStringLiteral("8A");
    QStringList energies;
    QStringList genres; // lower-cased subgenre names
    QString genreSearch;
    QStringList trackTypes; // lower-cased
    QString textQuery;      // shared by the artist and title kinds
    int durationStart = 180;
    int durationEnd = 480;
    int addedWithinDays = 7;

    // The ten kinds offered (every kind but tags), in list order.
    static const QList<CollectionRuleType>& offeredKinds();
    // "1A", "1B", "2A" … "12B".
    static QStringList camelotGrid();
    static const QStringList& energyWords();
    // The sixteen track types as shown; stored lower-cased.
    static const QStringList& trackTypeChoices();
    static const QList<int>& addedWithinChoices();

    struct GenreFamily {
        QString name;
        QStringList shown; // the first six subgenres
        QStringList all;
    };
    // The first four families of the genre map that match the search text (every family while
    // it is empty), each with its first six subgenres whatever the search.
    QList<GenreFamily> visibleFamilies() const;

    static void toggle(QStringList& set, const QString& value);
    void toggleGenre(const QString& subgenre) { toggle(genres, subgenre.toLower()); }
    // Selects every subgenre of the family unless all are selected already; then deselects them.
    void toggleFamily(const GenreFamily& family);

    // The rule of the selected kind, or none when nothing is chosen for a kind that needs a
    // choice (keys, energies, genres, types, a blank text). `now` dates the import-date rule.
    std::optional<CollectionRule> confirm(Timestamp now) const;
};

// A time of day as the duration views write it: minutes, ":" and two-digit seconds ("4:30").
QString minutesAndSeconds(int seconds);

// The working values of the collection editor. The edited collection is never changed: the
// rules are a copy, and saving builds a new value.
struct CollectionEditorState {
    std::optional<SmartCollection> editing;
    QString name;
    quint32 color = SmartCollection::kDefaultColor;
    int icon = SmartCollection::kDefaultIcon;
    QList<CollectionRule> rules;

    static CollectionEditorState of(const std::optional<SmartCollection>& collection);
    bool canSave() const { return !name.trimmed().isEmpty(); }
    // The collection to hand over: the edited one's id, logic and creation time, or a new id
    // from `now`; none for a blank name.
    std::optional<SmartCollection> save(Timestamp now) const;
};

// The selection of a collection's track list: plain, Shift and Control clicks. The anchor is the
// last clicked row; it outlives list changes and is clamped into a shorter list.
struct CollectionTrackClick {
    static QSet<QString> apply(const QSet<QString>& selection, std::optional<int>& anchor, int index,
                               const std::function<QString(int)>& idAt, int size, bool shift, bool control);
};
