#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

// Plain text over at most `maxLines` lines, wrapped at word boundaries and cut with an ellipsis
// on the last line when it does not fit. The text is never read as markup: titles, artists and
// paths come from files.
class ElidedTextLabel : public QWidget {
    Q_OBJECT
public:
    ElidedTextLabel(QString text, const QFont& font, QColor color, int maxLines = 1, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setColor(const QColor& color);
    // Wraps anywhere, not only between words (paths have no blanks).
    void setWrapAnywhere(bool anywhere);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_maxLines > 1; }
    int heightForWidth(int width) const override;

    // The lines as drawn at `width`, the last one elided when text is left over.
    QStringList linesAt(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
    int m_maxLines;
    bool m_wrapAnywhere = false;
};
