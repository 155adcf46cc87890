#pragma once

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QCoro/QCoroTask>

#include "domain/detection_rules.h"
#include "models/detected_track.h"

#include <functional>
#include <memory>
#include <optional>

class AppRoot;
class DetectionPreviewPlayer;
class QVBoxLayout;
class AnimatedValue;

// The card of one detection in the detections tab: one line (cover, title, where the track is
// known, how it fits the track now playing, its DJ values, how long ago) and, expanded, its
// release facts, DJ analysis, library facts, structure, actions and links. Where the detection
// matches a library track the card shows the library's values. It reads the library and the
// player when it is built and subscribes to neither. Every text from the cloud is shown as plain
// text, and only http and https addresses are opened.
class DetectionCard : public QFrame {
    Q_OBJECT
public:
    DetectionCard(AppRoot& root, DetectedTrack track, std::function<void()> onDelete, QWidget* parent = nullptr);
    ~DetectionCard() override;

    const DetectedTrack& track() const { return m_track; }
    // The detection as the list now holds it; the card is built again.
    void setTrack(DetectedTrack track);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // How far the expanded look (brighter background, violet border) shows, 0 to 1: it follows
    // an expansion over kExpandFadeMs.
    qreal expandLevel() const;
    static constexpr int kExpandFadeMs = 200;
    bool isPreviewing() const;

    // The match and compatibility of the last build.
    const std::optional<DetectionLibraryIndex::Match>& libraryMatch() const { return m_match; }
    const std::optional<DetectionCompatibility>& compatibility() const { return m_compatibility; }

    // The actions of the buttons and the context menu.
    QCoro::Task<> togglePreview();
    // The button only switches to the library page; the menu also reveals the track.
    void goToLibrary(bool revealTrack);
    void addToSession();
    void copyDjInfo();      // the long form, with a notice
    void copyShortInfo();   // the short form, silently
    void openAddress(const std::optional<QString>& address);
    void openSearch(DetectionSearchSite site);
    QCoro::Task<> showContextMenu(QPoint globalPos);

    DetectionPreviewPlayer* previewPlayer() const { return m_preview; }

    // Rebuilds from the library and the player as they are now.
    void rebuild();
    // A new index of the library arrived: the card is built again only when its match changed.
    void libraryIndexChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildPanel();
    QWidget* buildAnalysisBox();
    QWidget* buildActions();
    QWidget* buildLinks();
    void notify(const QString& text, const QColor& color, int ms, const QString& icon = {});
    void watchArtwork();

    AppRoot& m_root;
    DetectedTrack m_track;
    std::function<void()> m_onDelete;
    bool m_expanded = false;
    AnimatedValue* m_expandFade = nullptr; // made at the first change
    DetectionPreviewPlayer* m_preview = nullptr;
    std::optional<DetectionLibraryIndex::Match> m_match;
    std::optional<DetectionCompatibility> m_compatibility;
    DetectionShownValues m_shown;
    QImage m_artwork;
    QImage m_backdrop;
    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_content;
    QMetaObject::Connection m_artworkWatch;
};
