#pragma once

#include <QFrame>
#include <QList>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "models/smart_collection.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <functional>
#include <optional>

class AppLocalizations;
class AppRoot;
class CollectionActionButton;
class CollectionIconBox;
class CollectionIconButton;
class CollectionTracksPanel;
class ElidedTextLabel;
class QLabel;
class QStackedWidget;
class QVBoxLayout;
class TintedPill;

// One collection of the list: icon box, name, "<n> tracks · <summary>", the count pill, and the
// edit and delete buttons while the pointer is over it or the keys are on it. Its texts are in
// the language of the localisation it is made with.
class CollectionTile : public TappableWidget {
    Q_OBJECT
public:
    // Without a count (none known yet) the tile shows "…" in its place.
    CollectionTile(const AppLocalizations& l10n, const SmartCollection& collection, std::optional<int> count,
                   bool selected, const QString& summary, QWidget* parent = nullptr);
    void setCount(std::optional<int> count);
    CollectionIconButton* editButton() const { return m_edit; }
    CollectionIconButton* deleteButton() const { return m_delete; }
    QString subtitle() const;
    void setButtonTips(const QString& edit, const QString& remove);

Q_SIGNALS:
    void editRequested();
    void deleteRequested();

protected:
    void hoverChanged() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString subtitleFor(std::optional<int> count) const;

    const AppLocalizations& m_l10n;
    QColor m_color;
    bool m_selected;
    QString m_summary;
    ElidedTextLabel* m_subtitle;
    TintedPill* m_count;
    CollectionIconButton* m_edit;
    CollectionIconButton* m_delete;
};

// "Select a Smart Collection" on the right while none is selected.
class EmptyStatePanel : public QWidget {
    Q_OBJECT
public:
    EmptyStatePanel(AppRoot& root, QWidget* parent = nullptr);
    void retranslate();

private:
    AppRoot& m_root;
    QLabel* m_title;
    QLabel* m_hint;
};

// The list of collections at the left of the page.
class CollectionsListPanel : public QWidget {
    Q_OBJECT
public:
    CollectionsListPanel(AppRoot& root, QWidget* parent = nullptr);
    // Shows the current collections, selection and counts. When only counts changed (an edit or
    // an import), the tiles keep their widgets and take the new counts.
    void rebuild();
    // The next rebuild builds every tile anew (the language changed).
    void invalidate() { m_built.reset(); }
    QList<CollectionTile*> tiles() const { return m_tiles; }

Q_SIGNALS:
    void selectRequested(const QString& id);
    void newRequested();
    void presetsRequested();
    void editRequested(const SmartCollection& collection);
    void deleteRequested(const SmartCollection& collection);

private:
    AppRoot& m_root;
    CollectionIconButton* m_add;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column;
    QList<CollectionTile*> m_tiles;
    // What the tiles show besides their counts.
    struct Built {
        QList<SmartCollection> collections;
        std::optional<QString> selected;
    };
    std::optional<Built> m_built;
};

// The Collections page: the list panel, a divider, and the selected collection's tracks or the
// empty state. Every store change it starts is awaited, and a failed write is reported.
class SmartCollectionsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SmartCollectionsScreen(AppRoot& root, QWidget* parent = nullptr);

    CollectionsListPanel* listPanel() const { return m_list; }
    CollectionTracksPanel* tracksPanel() const { return m_tracks; }
    EmptyStatePanel* emptyState() const { return m_empty; }
    bool showsTracks() const;

    void select(const QString& id);
    QCoro::Task<> showEditor(std::optional<SmartCollection> collection);
    QCoro::Task<> showPresets();
    QCoro::Task<> confirmDelete(SmartCollection collection);

private:
    void refreshRight();
    // Re-reads the store and reports a failed write.
    void afterChange(bool written);

    AppRoot& m_root;
    CollectionsListPanel* m_list;
    QStackedWidget* m_right;
    EmptyStatePanel* m_empty;
    CollectionTracksPanel* m_tracks;
};
