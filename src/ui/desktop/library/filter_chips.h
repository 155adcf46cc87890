#pragma once

#include <QSet>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "ui/desktop/widgets/labelled_button.h"

class AnimatedValue;
class AppRoot;
class CircularProgressIndicator;

// A small rounded control of the toolbar drawn from its current look: an icon, an optional
// number or text (the label, left out when the chip is short of room), a fill and a border.
class ToolbarChip : public LabelledButton {
    Q_OBJECT
public:
    struct Look {
        QString icon;
        QColor iconColor;
        int iconSize = 12;
        QString text; // may be empty
        QColor textColor;
        QColor fill;
        QColor border;
        double radius = 6;
    };

    explicit ToolbarChip(QWidget* parent = nullptr);
    const Look& look() const { return m_look; }
    // The fill, border, icon and text colours as painted now (a change of look moves over 150 ms).
    AnimatedValue* colors() const { return m_colors; }
    void setLook(Look look);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
    AnimatedValue* m_colors;
};

// Switches the favourites-only filter and shows how many favourites there are.
class FavoritesFilterChip : public ToolbarChip {
    Q_OBJECT
public:
    explicit FavoritesFilterChip(AppRoot& root, QWidget* parent = nullptr);

private:
    void restyle();
    AppRoot& m_root;
};

// Chooses which device's tracks are shown, from a menu under the chip.
class OriginFilterChip : public ToolbarChip {
    Q_OBJECT
public:
    explicit OriginFilterChip(AppRoot& root, QWidget* parent = nullptr);
    // Opens the menu and applies the choice ("all" clears the filter; no choice changes nothing).
    QCoro::Task<> chooseOrigin();

private:
    void restyle();
    AppRoot& m_root;
};

// How many tracks have lost their audio file: a spinner while the scan runs, nothing when none
// is missing, else the count (switching the missing-only filter) and a button that removes
// those tracks from the library after a confirmation.
class MissingFilesChip : public QWidget {
    Q_OBJECT
public:
    explicit MissingFilesChip(AppRoot& root, QWidget* parent = nullptr);

    CircularProgressIndicator* spinner() const { return m_spinner; }
    ToolbarChip* countChip() const { return m_chip; }
    ToolbarChip* removeButton() const { return m_remove; }

    // Asks, then removes from the library those of `missing` whose files are still gone when
    // tested again (a drive plugged in meanwhile brings its tracks back); the missing set, the
    // missing-only filter and the selection are emptied.
    QCoro::Task<> confirmRemoveAll(QSet<QString> missing);

private:
    void rebuild();

    AppRoot& m_root;
    CircularProgressIndicator* m_spinner;
    ToolbarChip* m_chip;
    ToolbarChip* m_remove;
};
