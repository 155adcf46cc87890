/*
 * Builds the palette's commands and keeps track of which of them match the search and which one is
 * highlighted. The full list stays in m_all; each search copies its matches to m_filtered, and the
 * index always refers to that copy. The index is 0 for an empty list too, so callers must check
 * selected() for null.
 */
#include "ui/desktop/palette/desktop_command_palette_state.h"

#include "l10n/app_localizations.h"

// The order here is the order on screen, and items of one group must stay together because the
// list starts a new header at each change of category.
QList<CommandItem> DesktopCommandPaletteState::buildCommandItems(const AppLocalizations& l10n,
                                                                 const PaletteActions& actions) {
    const QString navigation = l10n.paletteGroupNavigation();
    const QString actionsGroup = l10n.paletteGroupActions();
    const QString tools = l10n.paletteGroupTools();
    // `actions` is captured by reference only for the time of this call; the inner function owns a
    // copy of `navigate` and the page, so the items can outlive the argument.
    auto go = [&actions](int page) { return [navigate = actions.navigate, page] { navigate(page); }; };
    auto hint = [](const char* keys) { return std::optional<QString>(QString::fromLatin1(keys)); };
    const std::optional<QString> none;
    // The digit in a page's shortcut is its index plus one: go(2) goes with Ctrl+3. The hints are
    // just text for the badge; nothing here binds a key.
    return {
        {QStringLiteral("library_music"), l10n.paletteGoToLibrary(), l10n.paletteGoToLibrarySub(), navigation,
         hint("Ctrl+1"), go(0)},
        {QStringLiteral("donut_large"), l10n.paletteGoToCamelot(), l10n.paletteGoToCamelotSub(), navigation,
         hint("Ctrl+3"), go(2)},
        {QStringLiteral("account_tree"), l10n.paletteGoToFlow(), l10n.paletteGoToFlowSub(), navigation,
         hint("Ctrl+4"), go(3)},
        {QStringLiteral("history"), l10n.paletteGoToHistory(), l10n.paletteGoToHistorySub(), navigation,
         hint("Ctrl+5"), go(4)},
        {QStringLiteral("insights"), l10n.paletteGoToAnalytics(), l10n.paletteGoToAnalyticsSub(), navigation,
         hint("Ctrl+6"), go(5)},
        {QStringLiteral("settings"), l10n.paletteGoToSettings(), l10n.paletteGoToSettingsSub(), navigation,
         hint("Ctrl+7"), go(6)},
        {QStringLiteral("folder_open"), l10n.paletteImportFiles(), l10n.paletteImportFilesSub(), actionsGroup,
         hint("Ctrl+O"), actions.importFiles},
        {QStringLiteral("create_new_folder"), l10n.paletteImportFolder(), l10n.paletteImportFolderSub(),
         actionsGroup, none, actions.importFolder},
        {QStringLiteral("upload_file"), l10n.paletteExportLibrary(), l10n.paletteExportLibrarySub(), actionsGroup,
         hint("Ctrl+E"), actions.exportLibrary},
        {QStringLiteral("download"), l10n.paletteImportDj(), l10n.paletteImportDjSub(), actionsGroup, none,
         actions.importFromDJSoftware},
        {QStringLiteral("search"), l10n.paletteSearchLibrary(), l10n.paletteSearchLibrarySub(), actionsGroup,
         hint("Ctrl+F"), actions.focusSearch},
        {QStringLiteral("auto_fix_high"), l10n.paletteAnalyzePending(), l10n.paletteAnalyzePendingSub(),
         actionsGroup, none, actions.analyzeAll},
        // The shell binds Ctrl+G to the panel, so the row shows it like the other bound keys.
        {QStringLiteral("lightbulb"), l10n.paletteSmartSuggest(), l10n.paletteSmartSuggestSub(), tools,
         hint("Ctrl+G"), actions.toggleSmartSuggest},
        {QStringLiteral("donut_large"), l10n.paletteCamelotWheel(), l10n.paletteCamelotWheelSub(), tools, none,
         go(2)},
        {QStringLiteral("account_tree"), l10n.paletteOpenFlow(), l10n.paletteOpenFlowSub(), tools, none, go(3)},
    };
}

// The highlight keeps its position if the new list is long enough, and otherwise returns to the
// first item.
void DesktopCommandPaletteState::setCommands(QList<CommandItem> commands) {
    m_all = std::move(commands);
    m_filtered = m_all;
    if (m_selectedIndex >= m_filtered.size()) {
        m_selectedIndex = 0;
    }
}

// Always filters the full list, so deleting a letter brings items back. Both sides are lowercased,
// and a match in the category alone keeps the whole group. Spaces in the text count.
void DesktopCommandPaletteState::onSearch(const QString& text) {
    if (text.isEmpty()) {
        m_filtered = m_all;
    } else {
        const QString needle = text.toLower();
        m_filtered.clear();
        for (const CommandItem& item : m_all) {
            if (item.title.toLower().contains(needle) || item.subtitle.toLower().contains(needle) ||
                item.category.toLower().contains(needle)) {
                m_filtered.append(item);
            }
        }
    }
    // Enter then runs the top match.
    m_selectedIndex = 0;
}

void DesktopCommandPaletteState::selectNext() {
    const int n = int(m_filtered.size());
    // Guards against a remainder by zero. With three items, index 2 goes on to 0.
    if (n > 0) {
        m_selectedIndex = (m_selectedIndex + 1) % n;
    }
}

void DesktopCommandPaletteState::selectPrevious() {
    const int n = int(m_filtered.size());
    if (n > 0) {
        // Adding n keeps the value from going negative, as % in C++ keeps the sign: from 0 with
        // three items, (0 - 1 + 3) % 3 gives 2.
        m_selectedIndex = (m_selectedIndex - 1 + n) % n;
    }
}

// An index outside the list is ignored, not moved to the nearest item; the palette's run() relies
// on this to reject it.
void DesktopCommandPaletteState::select(int index) {
    if (index >= 0 && index < m_filtered.size()) {
        m_selectedIndex = index;
    }
}

// The pointer leads into m_filtered and holds only until the next setCommands() or onSearch().
const CommandItem* DesktopCommandPaletteState::selected() const {
    if (m_selectedIndex < 0 || m_selectedIndex >= m_filtered.size()) {
        return nullptr;
    }
    return &m_filtered[m_selectedIndex];
}
