#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

#include "ui/desktop/widgets/tappable_widget.h"

class QPainter;
class QRectF;

// A small rounded pill with a text and an optional icon, drawn in one colour on a tint of that
// colour: badges, chips and the small action buttons of the dialogs. The text is drawn as plain
// text. It says `tapped` like every tappable control; a pill that is only shown ignores it.
class TintedPill : public TappableWidget {
    Q_OBJECT
public:
    struct Look {
        QColor color;
        double fill = 0.12;       // opacity of the background
        double border = 0.25;     // opacity of the 1-px border; 0 for none
        double textOpacity = 1.0; // of the text and icon
        int radius = 8;
        int textPx = 10;
        QFont::Weight weight = QFont::Normal;
        int iconPx = 12;
        int iconGap = 4;
        QMargins padding{8, 4, 8, 4};
    };
    TintedPill(QString icon, QString text, Look look, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(QString text);
    const QString& icon() const { return m_icon; }
    const Look& look() const { return m_look; }
    // The look as painted now: the look itself, unless a subclass moves between looks.
    virtual Look paintedLook() const { return m_look; }
    QSize sizeHint() const override;

    // The same pill drawn into a view that paints its rows itself, so it looks the same there;
    // the font is the look's unless given.
    static QSize pillSize(const QString& icon, const QString& text, const Look& look, const QFont* font = nullptr);
    static void paintPill(QPainter& p, const QRectF& area, const QString& icon, const QString& text, const Look& look,
                          bool hovered = false, const QFont* font = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Takes a new look (its font and size too); what is painted follows paintedLook().
    void setLook(Look look);

private:
    QString m_icon;
    QString m_text;
    Look m_look;
};
