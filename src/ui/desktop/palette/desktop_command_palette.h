#pragma once

#include "ui/desktop/palette/desktop_command_palette_state.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <QPointer>
#include <QWidget>

class AppRoot;
class OverlayLayer;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class IconWidget;

// One command of the palette's list.
class CommandPaletteRow : public TappableWidget {
    Q_OBJECT
public:
    CommandPaletteRow(const CommandItem& item, QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

Q_SIGNALS:
    // The pointer moved onto the row.
    void pointed();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QString m_title;
    QString m_subtitle;
    std::optional<QString> m_hint;
    bool m_selected = false;
};

// The command palette (Ctrl+K): a search field over the list of commands, narrowed as the user
// types, run from the keyboard or with the pointer. Every command closes the palette first; what
// it does then goes on without it.
class DesktopCommandPalette : public QWidget {
    Q_OBJECT
public:
    // `context` is the window the commands show their notices and dialogs in.
    DesktopCommandPalette(AppRoot& root, QWidget* context, QWidget* parent = nullptr);

    // Opens the palette over `host` behind a 54 % barrier; a click on the barrier closes it.
    // Nobody waits for it.
    static OverlayLayer* open(AppRoot& root, QWidget* host);

    const DesktopCommandPaletteState& state() const { return m_state; }
    QLineEdit* searchField() const { return m_search; }
    // The rows and group headers shown, top to bottom.
    QList<CommandPaletteRow*> rows() const { return m_rows; }
    QStringList headerTexts() const;
    bool showsNoResults() const;

    void onSearch(const QString& text);
    // Runs the command of a shown row: the palette closes, then the command does its work.
    void run(int index);

    // One footer hint: a small icon, 4 px, the label.
    static QWidget* footerHint(const QString& icon, QLabel* label, QWidget* parent);

Q_SIGNALS:
    // Escape, or a command chosen: whoever shows the palette removes it.
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildCommands();
    void rebuildList();
    void refreshSelection();
    void fitToHost();
    PaletteActions actions();

    AppRoot& m_root;
    QPointer<QWidget> m_context;
    DesktopCommandPaletteState m_state;
    QLineEdit* m_search;
    QScrollArea* m_scroll;
    QWidget* m_listContent;
    QVBoxLayout* m_listLayout;
    QLabel* m_noResults;
    QLabel* m_footerNavigate;
    QLabel* m_footerSelect;
    QWidget* m_searchRow;
    QWidget* m_footer;
    QList<CommandPaletteRow*> m_rows;
    QList<QLabel*> m_headers;
};
