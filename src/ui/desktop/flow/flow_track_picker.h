#pragma once

#include <QAbstractScrollArea>
#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "domain/flow_picker_rules.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <memory>
#include <optional>

class AppRoot;
class FlowTrackPicker;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The picker's rows: one painted line of 42 px per listed track, only the visible ones drawn.
// For the keyboard one Tab stop with a ringed current row: the arrows, Page Up/Down, Home and
// End move it, Space or Enter ticks it, Up from the first row goes back to the search.
class FlowPickerList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 42;

    FlowPickerList(FlowTrackPicker& picker, QWidget* parent = nullptr);
    void refresh();
    QRect rowRect(int row) const;
    QRect previewRect(int row) const;
    int paintedRows() const { return m_paintedRows; }
    // The row the keyboard is on; -1 before the list had the focus.
    int currentRow() const { return m_current; }
    // Takes the focus on the first row (from the search field); false when no row is listed.
    bool enterAtFirst();

Q_SIGNALS:
    // Up on the first row.
    void leftAbove();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void paintRow(QPainter& p, int row, const QRect& r) const;
    void setCurrent(int row);

    FlowTrackPicker& m_picker;
    int m_paintedRows = 0;
    int m_current = -1;
};

// The dialog in which analysed library tracks are chosen and appended to the set: a folder
// scope at the left, a search, sortable columns, the rows with their preview buttons, and the
// footer with "Select all" and the add button.
class FlowTrackPicker : public QFrame {
    Q_OBJECT
public:
    static constexpr const char* kFavoritesScope = "__favs__";

    FlowTrackPicker(AppRoot& root, QWidget* parent = nullptr);

    // Opens the picker over the window of `context`.
    static FlowTrackPicker* open(AppRoot& root, QWidget* context);

    AppRoot& root() const { return m_root; }
    // The prepared records the rows show; empty while the first index is being prepared.
    const FlowPickerIndex& index() const;
    // No index of the library has been prepared yet: the list shows placeholder rows.
    bool isPreparing() const { return !m_index; }
    const PickerView& view() const { return m_view; }
    const PickerSelection& selection() const { return m_selection; }
    const std::optional<QString>& scope() const { return m_scope; }
    PickerSortKey sortKey() const { return m_key; }
    bool ascending() const { return m_ascending; }
    bool libraryIsEmpty() const;
    // The ids listed, in order.
    QStringList shownIds() const;
    QString footerText() const;
    QString selectedPillText() const;

    QLineEdit* searchField() const { return m_search; }
    FlowPickerList* list() const { return m_list; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* selectAllButton() const { return m_selectAll; }

    void setScope(std::optional<QString> scope);
    void setSearch(const QString& text);
    // A tap on a column label.
    void tapSortKey(PickerSortKey key);
    void toggleRow(int row);
    void selectAll();
    void addSelected();
    QCoro::Task<> togglePreview(int row);
    // Closes the dialog; a running preview goes on.
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takePreparedIndex();
    void rebuildView();
    void rebuildSidebar();
    void refreshChrome();
    QString scopeCountText() const;
    QString inSetCountText() const;

    AppRoot& m_root;
    std::shared_ptr<const FlowPickerIndex> m_index;
    PickerView m_view;
    PickerSelection m_selection;
    std::optional<QString> m_scope;
    QString m_searchText;
    PickerSortKey m_key = PickerSortKey::title;
    bool m_ascending = true;
    QVBoxLayout* m_sidebar;
    QWidget* m_columns;
    QLabel* m_selectedPill;
    QLineEdit* m_search;
    FlowPickerList* m_list;
    QLabel* m_count;
    QPushButton* m_selectAll;
    QPushButton* m_add;
};
