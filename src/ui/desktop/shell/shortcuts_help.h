#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class OverlayLayer;

// The F1 sheet of the program's keyboard shortcuts; display only, in English in every language.
namespace DesktopShortcutsHelp {

struct Shortcut {
    QString keys;
    QString description;
};

struct Section {
    QString title;
    QList<Shortcut> shortcuts;
};

// Left column, then right column.
const QList<Section>& leftSections();
const QList<Section>& rightSections();

// Shows the sheet over `host` behind a 54 % barrier; a click outside or the close button
// closes it. Nobody waits for it.
OverlayLayer* show(QWidget* host);

} // namespace DesktopShortcutsHelp

// A key combination in a small monospace box.
class KeyBadge : public QWidget {
    Q_OBJECT
public:
    explicit KeyBadge(const QString& label, QWidget* parent = nullptr);
    QString label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QFont m_font;
};
