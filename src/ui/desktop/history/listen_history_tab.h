#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "models/detected_track.h"

class AppRoot;
class DetectionCard;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

// The detections tab: the companion app's detections as cards, newest first, with their count,
// a sync control and the clear action. It pulls from the cloud each time it becomes visible and
// on request, one pull at a time; a pull that brought detections says how many.
class ListenHistoryTab : public QWidget {
    Q_OBJECT
public:
    enum class View { loading, empty, list };

    ListenHistoryTab(AppRoot& root, QWidget* parent = nullptr);

    bool isPulling() const { return m_isPulling; }
    View view() const { return m_view; }
    QList<DetectionCard*> cards() const;

    QCoro::Task<> pullFromCloud();
    QCoro::Task<> confirmClear();

    // Builds the tab again from the store (also after a language change).
    void rebuild();
    // Builds every card again from the library and the player as they are now.
    void rebuildCards();

Q_SIGNALS:
    void pullFinished(int added);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildToolbar(int count);
    void syncCards();
    void followLibraryIndex(bool follow);

    AppRoot& m_root;
    bool m_isPulling = false;
    View m_view = View::loading;
    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_toolbar;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_spinnerPage = nullptr;
    QPointer<QWidget> m_emptyPage;
    QWidget* m_listPage = nullptr;
    QVBoxLayout* m_cardsColumn = nullptr;
    QHash<QString, DetectionCard*> m_cards; // by detection key
    QList<DetectedTrack> m_syncedTracks;   // the list the cards were made from
    QMetaObject::Connection m_indexWatch;
    quint64 m_cardsIndexVersion = 0; // of the library index every card reflects
};
