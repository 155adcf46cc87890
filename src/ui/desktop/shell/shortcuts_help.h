#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class AppLocalizations;
class OverlayLayer;

// The program's keyboard shortcuts: one list, which the F1 sheet and the settings page both
// show, in the language of the texts given.
namespace DesktopShortcutsHelp {

struct Shortcut {
    QString keys;
    QString description;
};

struct Section {
    QString title;
    QList<Shortcut> shortcuts;
};

// Every key the program answers, by where it acts; the sheet shows the first two sections in its
// left column and the rest in its right one.
QList<Section> sections(const AppLocalizations& l10n);
inline constexpr int kLeftColumnSections = 2;

// The waveform editor's keys for a cue at the playhead (place it, play and pause, seek by beats):
// entries of the list above, which the editor's placing hint names beside the click.
QList<Shortcut> editorPlayheadShortcuts(const AppLocalizations& l10n);

// Shows the sheet over `host` behind a 54 % barrier; a click outside or the close button
// closes it. Nobody waits for it.
OverlayLayer* show(QWidget* host, const AppLocalizations& l10n);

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
