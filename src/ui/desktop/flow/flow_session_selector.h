#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QCoro/QCoroTask>

#include "domain/flow_session_rules.h"
#include "models/saved_session.h"
#include "providers/session_card_figures_cache.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <functional>
#include <map>

class AppRoot;
class ElidedTextLabel;
class IconWidget;
class QHBoxLayout;
class QLabel;
class QPainter;
class QScrollArea;
class QVBoxLayout;

// The small energy curve of a session card: a Catmull-Rom curve through the sample's points (one
// per track of a set the card has room for), filled down to the bottom, with a dot per point
// coloured by its energy.
class MiniEnergyCurvePainter {
public:
    // `hovered` from 0 (at rest) to 1 (the card hovered); a value between draws the card's fade.
    MiniEnergyCurvePainter(FlowSessionRules::EnergyCurveSample curve, qreal hovered)
        : m_curve(std::move(curve)), m_hovered(hovered) {}

    // The point of track i is (w * i / (n - 1), h - v_i * h * 0.85); none below two tracks.
    QList<QPointF> points(QSizeF size) const;
    void paint(QPainter& painter, QSizeF size) const;

private:
    FlowSessionRules::EnergyCurveSample m_curve;
    qreal m_hovered;
};

// A session card's energy curve, as wide as the card; empty until its set's figures are ready.
// The curve is drawn once at rest and once hovered, into images of the view's size, and the
// card's hover fade blends the two: a frame of the fade costs two image copies however many
// points the curve has. The looks are drawn on a worker.
class MiniEnergyCurveView : public QWidget {
public:
    static constexpr int kHeight = 28;

    struct Looks {
        QImage rest;
        QImage hovered;
        QSize size;
        qreal dpr = 0;
    };

    explicit MiniEnergyCurveView(QWidget* parent = nullptr);
    void setFigures(SessionCardFiguresPtr figures);
    void setHovered(qreal hovered);
    // Whether the looks of the present size are drawn.
    bool isDrawn() const { return !m_looks.rest.isNull() && m_looks.size == size(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawLooks(qreal dpr);

    SessionCardFiguresPtr m_figures;
    qreal m_hovered = 0;
    Looks m_looks;
    bool m_drawing = false;
};

// A square icon button of a session card with its label as tooltip; its own tap never reaches
// the card.
class SessionActionBtn : public TappableWidget {
    Q_OBJECT
public:
    static constexpr int kHoverFadeMs = 120;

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
    static constexpr int kHoverFadeMs = 150;

    // `figures` of the session's set, or none while they are worked out (setFigures then).
    FlowSessionCard(AppRoot& root, SavedSession session, SessionCardFiguresPtr figures, bool canExport,
                    QWidget* parent = nullptr);

    const SavedSession& session() const { return m_session; }
    // The count badge's number as drawn, in the badge's own coordinates: the box it is centred
    // in and the font at which it fits there (smaller for a set of tens of thousands of tracks).
    static QRectF countBox();
    static QFont countFont(qsizetype count);
    // The hover buttons (made on first use); no export button without the export dialog.
    SessionActionBtn* exportButton();
    SessionActionBtn* openButton();
    SessionActionBtn* deleteButton();
    bool showsCurve() const;
    MiniEnergyCurveView* curve() const { return m_curve; }
    // The chip texts, in order.
    QStringList chipTexts() const { return m_chipTexts; }
    void setFigures(SessionCardFiguresPtr figures);
    const SessionCardFiguresPtr& figures() const { return m_figures; }

Q_SIGNALS:
    void loadRequested();
    void exportRequested();
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hoverChanged() override;

private:
    void ensureActions();
    // The name, chevron and curve follow the card's hover fade.
    void applyHoverLook();

    AppRoot& m_root;
    SavedSession m_session;
    SessionCardFiguresPtr m_figures;
    bool m_canExport = false;
    MiniEnergyCurveView* m_curve = nullptr;
    QWidget* m_chips = nullptr;
    ElidedTextLabel* m_name = nullptr;
    IconWidget* m_chevron = nullptr;
    QHBoxLayout* m_actions = nullptr;
    QPointer<SessionActionBtn> m_export;
    QPointer<SessionActionBtn> m_open;
    QPointer<SessionActionBtn> m_delete;
    QStringList m_chipTexts;
    bool m_followsFade = false;
};

// The session selector's card: the header with the count line, then one FlowSessionCard per
// saved session (read once when it opens) or the empty text. The list places every card but
// builds only those in and near the view, so that hundreds of sessions open at once; the others
// are built as they scroll in, and released as they scroll far out.
class FlowSessionSelector : public QFrame {
    Q_OBJECT
public:
    FlowSessionSelector(AppRoot& root, QWidget* parent = nullptr);

    QString countLine() const;
    // The cards built now, in session order.
    QList<FlowSessionCard*> cards() const;
    qsizetype sessionCount() const { return m_sessions.size(); }
    // The card of session `index`, scrolled into view; null outside the list.
    FlowSessionCard* cardAt(int index);
    bool showsEmptyText() const;
    QScrollArea* list() const { return m_scroll; }
    // Where session `index`'s card sits in the scrolled list.
    QRect cardGeometry(int index) const;

Q_SIGNALS:
    void loadRequested(const SavedSession& session);
    void exportRequested(const SavedSession& session);
    void deleteRequested(const SavedSession& session);
    void closeRequested();

private:
    // Places every card for the list's width.
    void placeCards();
    // Builds the cards in and near the view, releases those far from it.
    void syncCards();
    FlowSessionCard* buildCard(int index);
    // The figures of large sets worked out since the selector opened, into their cards.
    void takeArrivedFigures();

    AppRoot& m_root;
    QList<SavedSession> m_sessions;
    QLabel* m_count;
    QLabel* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    bool m_exportable = false;
    bool m_placing = false;
    int m_placedWidth = -1;
    QList<SessionCardFiguresPtr> m_figures;
    QList<QList<double>> m_chipWidths;
    QList<int> m_tops;
    QList<int> m_heights;
    std::map<int, FlowSessionCard*> m_built;
};

namespace FlowSessionDialogs {

// Opens the selector over the window of `context`; its actions load, export or delete a session
// (each after its question: unsaved changes of the set, the deletion).
void openSessionSelector(AppRoot& root, QWidget* context);
// Opens the dialog that names a new empty session.
void openNewSessionDialog(AppRoot& root, QWidget* context);
// Opens the export dialog for these tracks under the session's cleaned name; nothing when the
// export dialog is not installed.
void exportTracks(AppRoot& root, QWidget* context, const QString& sessionName,
                  const QList<TrackMeta>& tracks);
bool canExport(AppRoot& root);

} // namespace FlowSessionDialogs
