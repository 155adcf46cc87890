#pragma once

#include <QLabel>
#include <QWidget>

#include "domain/track_list_totals.h"

class AppRoot;

// One text of the status bar: 10 px grey, followed by 16 px of room.
class StatusItem : public QLabel {
    Q_OBJECT
public:
    explicit StatusItem(QWidget* parent = nullptr);
};

// The line under the library's rows: how many tracks are shown (or selected), of how many, and
// the shown tracks' total duration and mean tempo. The page hands it the totals it computed when
// the shown list changed; the bar itself only formats them.
class TrackTableStatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 26;

    explicit TrackTableStatusBar(AppRoot& root, QWidget* parent = nullptr);

    void setValues(int analysedCount, int shownCount, int selectedCount, const TrackListTotals& totals);

    // The texts shown, left to right (hidden items left out): what the user reads.
    QStringList texts() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppRoot& m_root;
    StatusItem* m_count;
    StatusItem* m_total;
    StatusItem* m_duration;
    StatusItem* m_bpm;
};
