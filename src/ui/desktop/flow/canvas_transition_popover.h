#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>

#include "domain/flow_designer_state.h"
#include "domain/transition_breakdown.h"

class AppLocalizations;
class AppRoot;
class QPainter;
class QRectF;

// The quality word of a transition in the user's language; any other text as it is.
QString localizedQuality(const AppLocalizations& l10n, const QString& quality);
// The advice for a transition of `score` with tempos `bpmDifference` apart.
QString transitionAdviceText(const AppLocalizations& l10n, int score, double bpmDifference);
// The icon beside that advice: a warning under 60, a check mark under 80, else a music note.
QString transitionAdviceIcon(int score);

// A text in its colour on a rounded tint of that colour (tags, pills), optionally with a border.
void paintFlowTintedLabel(QPainter& p, const QRectF& box, const QString& text, const QColor& color,
                          const QFont& font, double radius, double borderOpacity = 0);

// How a transition card is drawn: the canvas's floating popover, or the smaller one the session
// panel opens beneath a transition (tighter, grey headings, a danger sign under 40).
struct TransitionCardLook {
    double padding = 14;
    double radius = 12;
    QColor fill;
    QColor heading;
    int headingPx = 8;
    double labelWidth = 50;
    QColor barTrack;
    bool dangerBelow40 = false;

    static TransitionCardLook popover();
    static TransitionCardLook panel();
};
// The card's height at a width.
double transitionCardHeight(const AppLocalizations& l10n, const FlowConnection& connection,
                            const TransitionBreakdown::Sides& sides, double width, const TransitionCardLook& look);
// The header, both tracks, the three bars and the advice, inside `card`.
void paintTransitionCard(QPainter& p, const QRectF& card, const AppLocalizations& l10n,
                         const FlowConnection& connection, const FlowNode& from, const FlowNode& to,
                         const TransitionCardLook& look);

// The card shown beside the pointer when it rests near a connection of the canvas: the score
// broken into tempo, harmony and energy bars, both tracks with key and tempo, and one piece of
// advice. Titles are drawn as plain text.
class CanvasTransitionPopoverContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;

    CanvasTransitionPopoverContent(AppRoot& root, FlowConnection connection, FlowNode from, FlowNode to,
                                   QWidget* parent = nullptr);

    const FlowConnection& connection() const { return m_connection; }
    // The three bar values: BPM, harmony, energy.
    std::array<int, 3> barValues() const;
    // The texts on the card, top to bottom.
    QStringList texts() const;

Q_SIGNALS:
    void pointerLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int contentHeight() const;

    AppRoot& m_root;
    FlowConnection m_connection;
    FlowNode m_from;
    FlowNode m_to;
    TransitionBreakdown::Sides m_sides;
};
