#pragma once

#include "ui/desktop/workspace/workspace_layout.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class AppRoot;
class PanelHeader;
class SplitView;

// The area of one panel below its header: the page, or only the page's icon when the area is
// too small to show anything. The page is laid out at the area's size, never below its own
// minimum size; what goes beyond the area then is clipped.
class PageArea : public QWidget {
    Q_OBJECT
public:
    PageArea(int pageNumber, QWidget* parent = nullptr);
    void setPage(QWidget* page);
    QWidget* page() const { return m_page; }
    bool showsIconOnly() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutPage();

    int m_pageNumber;
    QPointer<QWidget> m_page;
};

// One leaf of the layout on screen: header (multi-panel layouts only) and page area.
class WorkspacePanelView : public QWidget {
    Q_OBJECT
public:
    WorkspacePanelView(QString panelId, int pageNumber, QWidget* parent = nullptr);
    const QString& panelId() const { return m_panelId; }
    int pageNumber() const { return m_pageNumber; }
    PanelHeader* header() const { return m_header; }
    PageArea* pageArea() const { return m_area; }
    void setHeader(PanelHeader* header);
    void setPageArea(PageArea* area);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_panelId;
    int m_pageNumber;
    PanelHeader* m_header = nullptr;
    PageArea* m_area = nullptr;
};

// The workspace on screen: the active page alone in the single layout, else the layout tree
// as split views and panels. Pages are kept by their identity key, so moving a divider or
// focusing a panel never recreates a page; a page whose key disappears is destroyed and starts
// afresh when its key comes back.
class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceView(AppRoot& root, QWidget* parent = nullptr);
    ~WorkspaceView() override;

    // The live page of that key, or null.
    QWidget* page(const QString& key) const;
    QStringList pageKeys() const;
    QList<WorkspacePanelView*> panels() const;
    WorkspacePanelView* panel(const QString& panelId) const;
    SplitView* splitView(const QString& splitId) const;
    QWidget* content() const { return m_content; }

    static constexpr int kFadeInMs = 200;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    QString structureOf(const WorkspaceState& state, int activePage) const;
    QWidget* buildNode(const LayoutNodePtr& node, bool multi);
    WorkspacePanelView* buildPanel(const QString& panelId, int pageNumber, bool multi);
    QWidget* takeOrBuildPage(int pageNumber, const QString& panelId);
    void applyLiveState(const WorkspaceState& state);
    void fadeIn(QWidget* page);
    WorkspacePanelView* panelAt(QObject* object) const;

    AppRoot& m_root;
    QWidget* m_content = nullptr;
    QString m_structure;
    QHash<QString, QPointer<QWidget>> m_pages;
    QHash<QString, SplitView*> m_splits;
    QHash<QString, WorkspacePanelView*> m_panels;
    QSet<QString> m_usedKeys;
};
