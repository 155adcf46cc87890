#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class AppLocalizations;

// One command of the palette, with its texts in the language it was built in.
struct CommandItem {
    QString icon; // Material icon name
    QString title;
    QString subtitle;
    QString category; // the group's text, shown upper-cased as a header
    std::optional<QString> shortcutHint; // display only: the palette binds no key to it
    std::function<void()> action;
};

// What the palette's commands do; each entry is run after the palette has closed.
struct PaletteActions {
    std::function<void(int page)> navigate;
    std::function<void()> importFiles;
    std::function<void()> importFolder;
    std::function<void()> exportLibrary;
    std::function<void()> importFromDJSoftware;
    std::function<void()> focusSearch;
    std::function<void()> analyzeAll;
    std::function<void()> toggleSmartSuggest;
};

// The palette's list without its view: every command in table order, the ones the typed text
// leaves, and the highlighted one. While anything is shown, the highlight is on a shown row.
class DesktopCommandPaletteState {
public:
    // The fifteen commands in table order, texts in the language of `l10n`.
    static QList<CommandItem> buildCommandItems(const AppLocalizations& l10n, const PaletteActions& actions);

    // A new language: everything is shown again; the highlight and the typed text stay.
    void setCommands(QList<CommandItem> commands);
    // Every change of the typed text: keeps, in table order, the commands whose title, subtitle or
    // group contains the lower-cased text (not trimmed), and highlights the first.
    void onSearch(const QString& text);

    // Down and up wrap around; with nothing shown they do nothing.
    void selectNext();
    void selectPrevious();
    // Pointing at a row; an index outside the shown rows is ignored.
    void select(int index);
    // The highlighted command, none when nothing is shown.
    const CommandItem* selected() const;

    int selectedIndex() const { return m_selectedIndex; }
    const QList<CommandItem>& filteredCommands() const { return m_filtered; }
    const QList<CommandItem>& allCommands() const { return m_all; }

private:
    QList<CommandItem> m_all;
    QList<CommandItem> m_filtered;
    int m_selectedIndex = 0;
};
