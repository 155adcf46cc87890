#pragma once

#include <QWidget>
#include <QCoro/QCoroTask>

#include "models/saved_session.h"

class AppRoot;
class QVBoxLayout;

// The card of one saved session on the history page: its figures, export, open in the flow
// designer, delete after a confirmation, and on request the list of its tracks.
class SessionCard : public QWidget {
    Q_OBJECT
public:
    SessionCard(AppRoot& root, SavedSession session, QWidget* parent = nullptr);

    const SavedSession& session() const { return m_session; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QStringList tagTexts() const;

    QCoro::Task<> exportSession();
    // Asks about unsaved changes of the designer's set first.
    QCoro::Task<> openInFlow();
    QCoro::Task<> confirmDelete();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    AppRoot& m_root;
    SavedSession m_session;
    bool m_expanded = false;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr;
};

// Every saved session as a card, in the saved order.
class SessionsTab : public QWidget {
    Q_OBJECT
public:
    SessionsTab(AppRoot& root, QWidget* parent = nullptr);

    QList<SessionCard*> cards() const;
    bool showsEmptyState() const;
    void rebuild();

private:
    AppRoot& m_root;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr;
};
