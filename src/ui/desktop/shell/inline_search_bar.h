#pragma once

#include "models/track_meta.h"

#include <QPointer>
#include <QWidget>

class AppRoot;
class QLabel;
class QLineEdit;
class QTimer;
class AnimatedValue;
class IconWidget;

// The title bar's search field: finds library tracks by title, artist or style as the user
// types and, on a click on a result, shows the library page and asks it to reveal the track.
class InlineSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit InlineSearchBar(AppRoot& root, QWidget* parent = nullptr);
    ~InlineSearchBar() override;

    static constexpr int kFocusLossCloseMs = 200;

    QLineEdit* field() const { return m_field; }
    const QList<TrackMeta>& results() const { return m_results; }
    // The result panel while it is shown, else null.
    QWidget* resultPanel() const { return m_panel; }
    bool isPanelOpen() const { return m_panel != nullptr; }
    bool isBadgeVisible() const;
    bool isClearVisible() const;
    void selectTrack(const TrackMeta& track);
    void retranslate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onChanged(const QString& text);
    void onFocusChange(bool focused);
    void showOverlay();
    void removeOverlay();
    void placeOverlay();
    void clear();
    void applyLook();

    AppRoot& m_root;
    IconWidget* m_searchIcon;
    QLineEdit* m_field;
    QLabel* m_badge;
    IconWidget* m_clear;
    QPointer<QWidget> m_panel;
    QList<TrackMeta> m_results;
    bool m_focused = false;
    AnimatedValue* m_focusLook; // 0 unfocused to 1 focused, over 150 ms
    QTimer* m_focusLossTimer;
};
