#pragma once

#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <QColor>
#include <QLayout>
#include <QList>
#include <QString>
#include <QWidget>

// The on/off switch of a settings row; it only shows its value and says when it is tapped.
class SettingsSwitch : public TappableWidget {
    Q_OBJECT
public:
    SettingsSwitch(bool on, QWidget* parent = nullptr);
    bool isOn() const { return m_on; }
    QSize sizeHint() const override { return {40, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on;
};

// A clickable box of the page (cards, pills, chips): its look comes from a style sheet.
class SettingsTapBox : public TappableWidget {
    Q_OBJECT
public:
    explicit SettingsTapBox(QWidget* parent = nullptr);
};

// A small painted flag of a language card ("es" Spain, "en" the United Kingdom): flag emoji
// have no glyph in the fonts a desktop usually has, and would show as empty boxes.
class FlagBadge : public QWidget {
    Q_OBJECT
public:
    FlagBadge(QString languageCode, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_code;
};

// The 48-pixel rounded square of the About section with its violet gradient.
class AboutBadge : public QWidget {
    Q_OBJECT
public:
    explicit AboutBadge(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
