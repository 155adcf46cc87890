#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "domain/flow_session_rules.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <optional>

class AppRoot;
class FlowDesignerNotifier;
class QHBoxLayout;
class QLineEdit;
class QSpacerItem;
struct FlowDesignerState;

// A control of the toolbar: an icon with an optional label, quiet, primary (the accent
// gradient) or secondary (a dark plate with a violet border). Disabled it is drawn dimmed on a
// dark plate and takes no taps.
class FlowToolbarButton : public TappableWidget {
    Q_OBJECT
public:
    enum class Style { quiet, primary, secondary };

    FlowToolbarButton(QString icon, Style style, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setShowsLabel(bool shows);
    bool showsLabel() const { return m_showsLabel; }
    // Drawn in this colour (an active mode, a switched-on toggle); none for the normal look.
    void setHighlight(std::optional<QColor> color);
    std::optional<QColor> highlight() const { return m_highlight; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_icon;
    QString m_text;
    Style m_style;
    bool m_showsLabel = true;
    std::optional<QColor> m_highlight;
};

// The set's name with its sparkle and pencil; a double click asks to edit it.
class FlowToolbarName : public QWidget {
    Q_OBJECT
public:
    explicit FlowToolbarName(QWidget* parent = nullptr);
    void setName(const QString& name);
    const QString& name() const { return m_name; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(40, 28); }

Q_SIGNALS:
    void editRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString m_name;
};

// The chips of the set's statistics: tracks, length and, from two tracks, the score.
class FlowToolbarStats : public QWidget {
    Q_OBJECT
public:
    struct Chip {
        QString icon;
        QString text;
        QColor color;
        bool operator==(const Chip&) const = default;
    };
    explicit FlowToolbarStats(QWidget* parent = nullptr);
    void setChips(QList<Chip> chips);
    const QList<Chip>& chips() const { return m_chips; }
    QSize sizeHint() const override;
    // Nothing: on a narrow bar the chips give way before the session name does.
    QSize minimumSizeHint() const override { return QSize(0, 24); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<Chip> m_chips;
};

// The bar across the top of the flow designer: the set's name (renamed in place) and its
// unsaved mark, the sort and template menus, the canvas toggles and zoom, the statistics, and
// Export and Save. Controls drop out as the bar narrows. It keeps no set data: everything comes
// from the designer's state and goes back through its operations.
class FlowToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;

    FlowToolbar(AppRoot& root, QWidget* parent = nullptr);

    FlowSessionRules::ToolbarLayout currentLayout() const { return m_layout; }
    FlowToolbarName* nameView() const { return m_name; }
    QLineEdit* nameField() const { return m_field; }
    bool isEditing() const { return m_editing; }
    QWidget* modifiedDot() const { return m_dot; }
    FlowToolbarButton* sortButton() const { return m_sort; }
    FlowToolbarButton* templateButton() const { return m_template; }
    FlowToolbarButton* gridToggle() const { return m_grid; }
    FlowToolbarButton* curveToggle() const { return m_curve; }
    FlowToolbarButton* linksToggle() const { return m_links; }
    FlowToolbarButton* zoomOutButton() const { return m_zoomOut; }
    FlowToolbarButton* zoomInButton() const { return m_zoomIn; }
    FlowToolbarButton* zoomLabel() const { return m_zoomLabel; }
    FlowToolbarStats* stats() const { return m_stats; }
    FlowToolbarButton* exportButton() const { return m_export; }
    FlowToolbarButton* saveButton() const { return m_save; }

    void startEditing();
    // What the sort and template menus do with a chosen value.
    QCoro::Task<> chooseSort(QString value);
    void chooseTemplate(const QString& value);
    QCoro::Task<> save();
    void exportSet();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild(const FlowDesignerState& state);
    void applyLayout();
    void retranslate();
    void submitName();
    QCoro::Task<> openSortMenu();
    QCoro::Task<> openTemplateMenu();
    QWidget* divider();

    AppRoot& m_root;
    FlowDesignerNotifier& m_designer;
    FlowSessionRules::ToolbarLayout m_layout;
    bool m_editing = false;
    QHBoxLayout* m_row;
    QSpacerItem* m_gap;
    FlowToolbarName* m_name;
    QLineEdit* m_field;
    QWidget* m_dot;
    QList<QWidget*> m_dividers;
    FlowToolbarButton* m_sort;
    FlowToolbarButton* m_template;
    FlowToolbarButton* m_grid;
    FlowToolbarButton* m_curve;
    FlowToolbarButton* m_links;
    FlowToolbarButton* m_zoomOut;
    FlowToolbarButton* m_zoomLabel;
    FlowToolbarButton* m_zoomIn;
    FlowToolbarStats* m_stats;
    FlowToolbarButton* m_export;
    FlowToolbarButton* m_save;
};
