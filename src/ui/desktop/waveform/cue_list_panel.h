#pragma once

#include "models/track_cue.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class AppRoot;
class EditorControl;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// One cue of the list: icon, name and time, the snap tag and the note; the note and delete
// buttons show while the row is hovered or selected.
class CueListItem : public TappableWidget {
    Q_OBJECT
public:
    CueListItem(const TrackCue& cue, bool selected, QWidget* parent = nullptr);

    const TrackCue& cue() const { return m_cue; }
    // Whether the row shows `cue` as it is but for its time: a cue dragged along the waveform
    // keeps its row, which only takes the new time (setTime).
    bool showsAllButTimeOf(const TrackCue& cue, bool selected) const;
    void setTime(const TrackCue& cue);
    bool isSelected() const { return m_selected; }
    EditorControl* noteButton() const { return m_noteButton; }
    EditorControl* deleteButton() const { return m_deleteButton; }
    QLabel* snapTag() const { return m_snapTag; }
    QLabel* noteLabel() const { return m_noteLabel; }

Q_SIGNALS:
    void noteRequested();
    void deleteRequested();

protected:
    void hoverChanged() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateButtons();

    TrackCue m_cue;
    bool m_selected;
    EditorControl* m_noteButton;
    EditorControl* m_deleteButton;
    QLabel* m_time;
    QLabel* m_snapTag = nullptr;
    QLabel* m_noteLabel = nullptr;
};

// The column at the editor's right edge listing the current track's cues in position order: a
// click seeks to a cue and selects it, each row edits its note or deletes it, the header deletes
// them all (at once, without asking) or closes the panel. It rebuilds its rows only when the
// track, its cues or the selection change, never on a position tick; a cue that only moved
// keeps its row (retimed, and put in its new place), and a hidden panel rebuilds nothing until
// it shows again.
class CueListPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;

    explicit CueListPanel(AppRoot& root, QWidget* parent = nullptr);

    QList<CueListItem*> items() const;
    QLabel* noTrackLabel() const { return m_noTrack; }
    QLabel* emptyLabel() const { return m_empty; }
    QLabel* countBadge() const { return m_count; }
    EditorControl* deleteAllButton() const { return m_deleteAll; }
    EditorControl* closeButton() const { return m_close; }
    int rebuildCount() const { return m_rebuilds; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    // Puts the rows in the cues' order and retimes them; false when anything else differs.
    bool retimeRows(const QList<TrackCue>& cues, const std::optional<QString>& selected);
    void rebuildRows(const QList<TrackCue>& cues, const std::optional<QString>& selected);

    // What the rows show; a refresh that would show the same rebuilds nothing.
    struct Shown {
        std::optional<QString> trackId;
        int storeVersion = -1;
        std::optional<QString> selection;
        QString locale;
        bool operator==(const Shown&) const = default;
    };

    AppRoot& m_root;
    QWidget* m_body;
    QLabel* m_noTrack;
    QLabel* m_empty;
    QLabel* m_count;
    QLabel* m_title;
    EditorControl* m_deleteAll;
    EditorControl* m_close;
    QScrollArea* m_scroll;
    QWidget* m_rowsHost;
    QVBoxLayout* m_rows;
    QList<CueListItem*> m_items;
    std::optional<Shown> m_shown;
    int m_rebuilds = 0;
};
