#pragma once

#include <QWidget>

#include "ui/desktop/widgets/tappable_widget.h"

class AppRoot;
class QLabel;
class QScrollArea;
class AnimatedValue;
class IconWidget;
class QVariantAnimation;

// A page button of the sidebar (also the smart-suggest toggle): icon box, label, the violet
// bar while active, and its shortcut in the tooltip.
class SidebarItem : public TappableWidget {
    Q_OBJECT
public:
    SidebarItem(QString icon, QString objectName, double idleOpacity, QWidget* parent = nullptr);

    void setTexts(const QString& label, const QString& tooltip);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    QString label() const;
    // The icon box's fill as painted: it moves over 150 ms.
    AnimatedValue* boxLook() const { return m_boxFill; }
    // Without its label (the tooltip still names it): the sidebar's items on a short window.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    // The height the label adds to the item.
    int labelHeight() const;

protected:
    void hoverChanged() override { applyLook(); }
    void paintEvent(QPaintEvent* event) override;

private:
    void applyLook();

    bool m_active = false;
    bool m_compact = false;
    double m_idleOpacity;
    AnimatedValue* m_boxFill;
    QWidget* m_box;
    IconWidget* m_icon;
    QLabel* m_label;
};

// The layout button: green with a miniature of the applied template while the workspace is
// split, the dashboard icon otherwise; a click opens the layout picker.
class MultiScreenButton : public TappableWidget {
    Q_OBJECT
public:
    explicit MultiScreenButton(AppRoot& root, QWidget* parent = nullptr);
    bool isMulti() const;
    void retranslate();
    // The box's fill and border as painted: they move over 150 ms.
    AnimatedValue* boxLook() const { return m_boxLook; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hoverChanged() override { restyle(); }

private:
    void restyle();

    AppRoot& m_root;
    AnimatedValue* m_boxLook;
};

// The 72-pixel navigation column. Page buttons report the page number; the shell decides where
// the page goes.
class DesktopSidebar : public QWidget {
    Q_OBJECT
public:
    explicit DesktopSidebar(AppRoot& root, QWidget* parent = nullptr);

    void setCurrentIndex(int index);
    int currentIndex() const { return m_currentIndex; }
    // Page buttons 0…6 in page order.
    const QList<SidebarItem*>& pageButtons() const { return m_pageButtons; }
    SidebarItem* suggestButton() const { return m_suggest; }
    MultiScreenButton* multiScreenButton() const { return m_multi; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // Where the sync status indicator goes when the sync subsystem provides one.
    void setSyncIndicator(QWidget* indicator);
    // Whether the items show without their labels, so that all of them, Settings at the foot
    // included, fit a short window; the column scrolls only when even that is too tall.
    bool isCompact() const { return m_suggest->isCompact(); }

Q_SIGNALS:
    void pageSelected(int page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void openPicker();
    void fitHeight();

    AppRoot& m_root;
    int m_currentIndex = 0;
    QList<SidebarItem*> m_pageButtons;
    SidebarItem* m_suggest;
    MultiScreenButton* m_multi;
    QScrollArea* m_scroll;
    QWidget* m_syncSlot;
};
