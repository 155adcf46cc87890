#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QCoro/QCoroTask>

#include "models/saved_session.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <functional>

class AppRoot;
class ElidedTextLabel;
class IconWidget;
class QHBoxLayout;
class QLabel;
class QPainter;
class QVBoxLayout;

// The small energy curve of a session card: a Catmull-Rom curve through one point per track,
// filled down to the bottom, with a dot per track coloured by its energy.
class MiniEnergyCurvePainter {
public:
    MiniEnergyCurvePainter(QList<double> values, bool hovered) : m_values(std::move(values)), m_hovered(hovered) {}

    // p_i = (w * i / (n - 1), h - v_i * h * 0.85); none below two values.
    QList<QPointF> points(QSizeF size) const;
    void paint(QPainter& painter, QSizeF size) const;

private:
    QList<double> m_values;
    bool m_hovered;
};

// A square icon button of a session card with its label as tooltip; its own tap never reaches
// the card.
class SessionActionBtn : public TappableWidget {
    Q_OBJECT
public:
    SessionActionBtn(QString icon, QString label, QColor color, QWidget* parent = nullptr);
    const QString& label() const { return m_label; }
    QSize sizeHint() const override { return QSize(29, 29); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QString m_label;
    QColor m_color;
};

// One saved session in the selector: its size, name and date, the energy curve and the stat
// chips; hovering shows the export, open and delete buttons. A tap loads it.
class FlowSessionCard : public TappableWidget {
    Q_OBJECT
public:
    FlowSessionCard(AppRoot& root, SavedSession session, bool canExport, QWidget* parent = nullptr);

    const SavedSession& session() const { return m_session; }
    // The hover buttons (made on first use); no export button without the export dialog.
    SessionActionBtn* exportButton();
    SessionActionBtn* openButton();
    SessionActionBtn* deleteButton();
    bool showsCurve() const;
    // The chip texts, in order.
    QStringList chipTexts() const { return m_chipTexts; }

Q_SIGNALS:
    void loadRequested();
    void exportRequested();
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hoverChanged() override;

private:
    void ensureActions();

    AppRoot& m_root;
    SavedSession m_session;
    bool m_canExport = false;
    QWidget* m_curve = nullptr;
    ElidedTextLabel* m_name = nullptr;
    IconWidget* m_chevron = nullptr;
    QHBoxLayout* m_actions = nullptr;
    QPointer<SessionActionBtn> m_export;
    QPointer<SessionActionBtn> m_open;
    QPointer<SessionActionBtn> m_delete;
    QStringList m_chipTexts;
};

// The session selector's card: the header with the count line, then one FlowSessionCard per
// saved session (read once when it opens) or the empty text.
class FlowSessionSelector : public QFrame {
    Q_OBJECT
public:
    FlowSessionSelector(AppRoot& root, QWidget* parent = nullptr);

    QString countLine() const;
    QList<FlowSessionCard*> cards() const;
    bool showsEmptyText() const;

Q_SIGNALS:
    void loadRequested(const SavedSession& session);
    void exportRequested(const SavedSession& session);
    void deleteRequested(const SavedSession& session);
    void closeRequested();

private:
    AppRoot& m_root;
    QList<SavedSession> m_sessions;
    QLabel* m_count;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_empty = nullptr;
};

namespace FlowSessionDialogs {

// Whether the current set may be replaced: at once when it has no node or no unsaved change,
// else after the user chose "Discard".
QCoro::Task<bool> confirmDiscard(AppRoot& root, QWidget* context);

// Opens the selector over the window of `context`; its actions load, export or delete a session.
void openSessionSelector(AppRoot& root, QWidget* context);
// Opens the dialog that names a new empty session.
void openNewSessionDialog(AppRoot& root, QWidget* context);
// Opens the export dialog for these tracks under the session's cleaned name; nothing when the
// export dialog is not installed.
void exportTracks(AppRoot& root, const QString& sessionName, const QList<TrackMeta>& tracks);
bool canExport(AppRoot& root);

} // namespace FlowSessionDialogs
