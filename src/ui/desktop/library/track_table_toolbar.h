#pragma once

#include <QTimer>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "ui/desktop/widgets/labelled_button.h"
#include "utils/track_id.h"

class AnimatedValue;
class AppLocalizations;
class AppRoot;
class FavoritesFilterChip;
class MissingFilesChip;
class MultiSelectActions;
class OriginFilterChip;
class QLabel;
class QLineEdit;
class QAction;

// A violet pill button with an icon and, unless compact or short of room, its label.
class ToolbarButton : public LabelledButton {
    Q_OBJECT
public:
    ToolbarButton(QString icon, QString label, QWidget* parent = nullptr);
    void setCompact(bool compact);
    bool isCompact() const { return isIconOnly(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
};

// Opens and closes the smart-suggest side panel.
class SmartSuggestToggle : public LabelledButton {
    Q_OBJECT
public:
    explicit SmartSuggestToggle(AppRoot& root, QWidget* parent = nullptr);
    // How far the lit look (open or hovered) shows, and the border colour; both move over 120 ms.
    AnimatedValue* litLook() const { return m_lit; }
    AnimatedValue* borderLook() const { return m_border; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hoverChanged() override { restyle(); }

private:
    void restyle();

    AppRoot& m_root;
    AnimatedValue* m_lit;
    AnimatedValue* m_border;
};

// The bar across the top of the library page: title, track count, the filter chips, the actions
// on a selection of several tracks, search field (typing reaches the library's search text
// 300 ms after the last keystroke), Import, Folder and Suggest.
class TrackTableToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;
    static constexpr int kCompactWidth = 520;
    static constexpr int kNarrowWidth = 380;

    explicit TrackTableToolbar(AppRoot& root, QWidget* parent = nullptr);
    ~TrackTableToolbar() override;

    // What the page passes on every rebuild.
    void setValues(int trackCount, int selectedCount, const QString& searchQuery);

    // The folder-import question: yes, no, or none when dismissed. The dialog by default.
    std::function<QCoro::Task<std::optional<bool>>(QWidget* parent, FolderPickResult pick)> askCreateFolder;

    void setDebounceInterval(int ms) { m_debounce.setInterval(ms); }

    QLineEdit* searchField() const { return m_search; }
    QAction* clearAction() const { return m_clear; }
    ToolbarButton* importButton() const { return m_import; }
    ToolbarButton* folderButton() const { return m_folder; }
    QLabel* countPill() const { return m_count; }
    SmartSuggestToggle* suggestToggle() const { return m_suggest; }
    FavoritesFilterChip* favoritesChip() const { return m_favoritesChip; }
    OriginFilterChip* originChip() const { return m_originChip; }
    MissingFilesChip* missingChip() const { return m_missingChip; }
    // Shown only while more than one track is selected.
    MultiSelectActions* multiSelect() const { return m_multiSelect; }
    bool isCompact() const { return m_compact; }

    QCoro::Task<> importFiles();
    QCoro::Task<> importFolder();

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyWidth();
    // What the title, the count and the Suggest toggle take at their smallest: all three, or
    // those shown now.
    int givingWayWidth(bool shownOnly) const;
    void clearSearch();

    AppRoot& m_root;
    QLabel* m_title;
    QLabel* m_count;
    FavoritesFilterChip* m_favoritesChip;
    OriginFilterChip* m_originChip;
    MissingFilesChip* m_missingChip;
    MultiSelectActions* m_multiSelect;
    QLineEdit* m_search;
    QAction* m_clear;
    ToolbarButton* m_import;
    ToolbarButton* m_folder;
    SmartSuggestToggle* m_suggest;
    QTimer m_debounce;
    QString m_pendingText;
    QString m_searchQuery;
    bool m_compact = false;
};

// Hands files to the import queue through the shell's seam, or straight to the import
// controller when nothing is installed there.
void importAndAnalyzeLibraryFiles(AppRoot& root, const QStringList& files);

// The folder-import question as a dialog; none when dismissed or when the dialog went away with
// its window.
QCoro::Task<std::optional<bool>> showFolderImportDialog(const AppLocalizations& l, QWidget* parent,
                                                        FolderPickResult pick);
