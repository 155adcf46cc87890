#pragma once

#include <QFrame>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "models/saved_session.h"
#include "models/track_meta.h"
#include "providers/library_table_state.h"
#include "ui/desktop/widgets/tappable_widget.h"

class AppRoot;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QPainter;

// A session's energy as a dozen tiny bars: one value per track (0..1), at most 12 bars.
class MiniEnergyBarsPainter {
public:
    static constexpr int kMaxBars = 12;

    MiniEnergyBarsPainter(QList<double> values, bool highlighted)
        : m_values(std::move(values)), m_highlighted(highlighted) {}

    // A track's bar value from its energy word: low 0.25, medium 0.5, high 0.75, very high 1.0
    // (English or Spanish, "very_high" spelt with the underscore); any other word 0.5.
    static double energyValue(const QString& word);
    // At most 12 values: for more, the value at round(n / 12 × i) for i = 0..11.
    static QList<double> downsample(const QList<double>& values);
    static QColor colorOf(double value);
    // The bars on an area of this size, left to right.
    QList<QRectF> bars(QSizeF size) const;
    void paint(QPainter& painter, QSizeF size) const;

private:
    QList<double> m_values;
    bool m_highlighted;
};

// One saved session to choose: its track count, name, estimated length, tempo range, main
// genres and energy shape.
class AddToSessionCard : public TappableWidget {
    Q_OBJECT
public:
    explicit AddToSessionCard(SavedSession session, QWidget* parent = nullptr);
    const SavedSession& session() const { return m_session; }

    // "46min" under an hour, else "1h 5m".
    static QString durationText(std::chrono::minutes duration);
    // "122–128" over the tracks with a tempo (each rounded), "--" when none has one.
    static QString bpmRange(const QList<TrackMeta>& tracks);
    // The three styles that occur most often, most frequent first; ties in order of first
    // appearance; empty styles ignored.
    static QStringList topGenres(const QList<TrackMeta>& tracks);
    // Where the number of tracks is drawn inside the card's count box, and in which font: a set
    // of the whole library has tens of thousands.
    static QRectF countBox();
    static QFont countFont(qsizetype count);

    QSize sizeHint() const override { return {420, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SavedSession m_session;
    QString m_duration;
    QString m_bpm;
    QStringList m_genres;
    QList<double> m_energy;
};

// Adds one or several library tracks to a saved session: to an existing one chosen from its
// card, or to a new one created on the spot. The card sits on an OverlayLayer; show() and
// showMultiple() complete when it closes. A selection of the whole library opens it at once: the
// tracks' copies are made (in a worker) only once a session is chosen.
class DesktopAddToSessionDialog : public QFrame {
    Q_OBJECT
public:
    DesktopAddToSessionDialog(AppRoot& root, LibraryTrackCopies tracks, QWidget* parent = nullptr);

    static QCoro::Task<> show(AppRoot& root, QWidget* context, TrackMeta track);
    static QCoro::Task<> showMultiple(AppRoot& root, QWidget* context, QList<TrackMeta> tracks);
    static QCoro::Task<> showMultiple(AppRoot& root, QWidget* context, LibraryTrackCopies tracks);
    // The library's "Add to session" (its selection bar's button, its tracks' menu): for `track`
    // alone, or else the table's selection. One at a time, whichever asks: a request made while
    // the selection is gathered or the dialog is open opens no second one.
    static QCoro::Task<> showForLibrary(AppRoot& root, QWidget* context, std::optional<TrackMeta> track = std::nullopt);

    bool showsNewSessionForm() const { return m_showForm; }
    void setShowNewSessionForm(bool show);
    // A new session named after the field (trimmed; a blank name does nothing), then addToSession.
    void createAndAdd();
    // Appends the dialog's tracks to the session and closes; says so once the store holds them.
    // A new session (isNew: createAndAdd's) is stored with its tracks, in one write.
    void addToSession(const SavedSession& session, bool isNew = false);

    QList<AddToSessionCard*> cards() const { return m_cards; }
    QLabel* subtitle() const { return m_subtitle; }
    QLabel* emptyText() const { return m_emptyText; }
    QPushButton* createButton() const { return m_create; }
    QLineEdit* nameField() const { return m_name; }
    QPushButton* createAndAddButton() const { return m_createAndAdd; }
    QPushButton* formCancelButton() const { return m_formCancel; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void rebuild();
    void close();

    AppRoot& m_root;
    LibraryTrackCopies m_tracks;
    bool m_showForm = false;
    bool m_closed = false;
    QLabel* m_subtitle;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QWidget* m_scroll;
    QWidget* m_emptyState;
    QLabel* m_emptyText;
    QPushButton* m_create;
    QWidget* m_form;
    QLineEdit* m_name;
    QPushButton* m_formCancel;
    QPushButton* m_createAndAdd;
    QPushButton* m_cancel;
    QList<AddToSessionCard*> m_cards;
};
