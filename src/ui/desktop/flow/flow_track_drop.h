#pragma once

#include <QStringList>
#include <QWidget>

class AppRoot;
class QMimeData;

// Library rows dropped on the flow designer (its canvas, its empty view, its side panel) are
// appended to the set here, so every drop target of the page adds tracks the same way.
namespace FlowTrackDrop {

// Whether the data is the library's drag of track ids.
bool carriesTracks(const QMimeData* data);
// Appends the tracks in the order given, in one change of the set: ids already in the set,
// repeats and ids with no library track are skipped. Returns how many were added.
int addTracks(AppRoot& root, const QStringList& ids);
int addTracks(AppRoot& root, const QMimeData* data);

} // namespace FlowTrackDrop

class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;

// The highlight over a drop target while library rows hover over it: a violet frame and tint
// with "Drop to add to set" in the middle. It lets the pointer through. A target hands its drag
// events to it, which takes library rows only and appends them to the set on the drop.
class FlowDropHighlight : public QWidget {
    Q_OBJECT
public:
    FlowDropHighlight(AppRoot& root, QWidget* parent);

    void dragEntered(QDragEnterEvent* event, const QRect& area);
    void dragMoved(QDragMoveEvent* event);
    void dragLeft(QDragLeaveEvent* event);
    void dropped(QDropEvent* event);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppRoot& m_root;
};
