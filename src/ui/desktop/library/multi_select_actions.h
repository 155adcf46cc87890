#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <functional>

#include "ui/desktop/widgets/tappable_widget.h"

class AppRoot;
class QLabel;

// One icon button of the multi-select bar; its label is its tooltip.
class MultiAction : public TappableWidget {
    Q_OBJECT
public:
    MultiAction(QString icon, QString label, QColor color, QWidget* parent = nullptr);
    const QString& icon() const { return m_icon; }
    const QColor& color() const { return m_color; }
    QSize sizeHint() const override { return {27, 25}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_color;
};

// The toolbar's actions on a selection of several tracks: toggle their favourites, assign them
// to folders, add them to a session, delete them, deselect them. Every action reads the
// selection when it is tapped, not the count the bar shows.
class MultiSelectActions : public QWidget {
    Q_OBJECT
public:
    explicit MultiSelectActions(AppRoot& root, QWidget* parent = nullptr);

    void setSelectedCount(int count);
    // What "Delete selected" does: the page's delete path, installed by the page.
    std::function<void()> deleteSelected;

    QLabel* countPill() const { return m_count; }
    MultiAction* toggleFavorites() const { return m_favorites; }
    MultiAction* assignToFolder() const { return m_folder; }
    MultiAction* addToSession() const { return m_session; }
    MultiAction* deleteButton() const { return m_delete; }
    MultiAction* deselectAll() const { return m_deselect; }

private:
    // The selection's tracks gathered (in a worker when many), then the dialog; a second tap
    // while they are gathered or while the dialog is open opens no second dialog.
    QCoro::Task<> addSelectionToSession();

    AppRoot& m_root;
    QLabel* m_count;
    MultiAction* m_favorites;
    MultiAction* m_folder;
    MultiAction* m_session;
    MultiAction* m_delete;
    MultiAction* m_deselect;
};
