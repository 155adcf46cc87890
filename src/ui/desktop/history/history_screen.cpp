/*
 * Builds a page with a header row of painted tab labels above a stack of three views, where one
 * index ties together a label, its view and its Tab value. A tap goes through setCurrentTab, which
 * moves the stack and the highlight together; the stack holds the selection that currentTab reads
 * back. Texts are set by retext rather than during construction, so a language change can run it
 * again before the views rebuild.
 */
#include "ui/desktop/history/history_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "ui/desktop/history/history_widgets.h"
#include "ui/desktop/history/listen_history_tab.h"
#include "ui/desktop/history/play_history_tab.h"
#include "ui/desktop/history/sessions_tab.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// One label of the tab bar: white and bold with a violet line under it while selected.
class HistoryTabLabel : public TappableWidget {
public:
    HistoryTabLabel(int index, QWidget* parent) : TappableWidget(parent) {
        setObjectName(QStringLiteral("historyTab_%1").arg(index));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(44);
    }
    // Measured in bold, the selected look, even while unselected, so selecting a tab never resizes
    // it or shifts its neighbours. A text 60 px wide gives an 88 px label, 14 px spare on each
    // side.
    void setText(const QString& text) {
        m_text = text;
        setFixedWidth(QFontMetrics(pixelFont(12, QFont::Bold, 1)).horizontalAdvance(text) + 28);
        update();
    }
    const QString& text() const { return m_text; }
    void setSelected(bool selected) {
        m_selected = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(pixelFont(12, m_selected ? QFont::Bold : QFont::Medium, 1));
        p.setPen(m_selected ? QColor(Qt::white) : white(isHovered() ? 0.6 : 0.38));
        p.drawText(rect(), Qt::AlignCenter, m_text);
        if (m_selected) {
            p.fillRect(QRectF(10, height() - 3, width() - 20, 3), kViolet);
        }
    }

private:
    QString m_text;
    bool m_selected = false;
};

} // namespace

HistoryScreen::HistoryScreen(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("historyScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("historyHeader"));
    header->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector keeps the background and border off the header's child widgets.
    header->setStyleSheet(QStringLiteral("#historyHeader { background: #0E0E18; border-bottom: 1px solid rgba(255,255,255,0.06); }"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(10);
    row->addWidget(new IconWidget(QStringLiteral("history"), kViolet, 20, header));
    m_title = historyLabel(QString(), pixelFont(15, QFont::Black, 2), Qt::white, header, "historyTitle");
    row->addWidget(m_title);
    row->addSpacing(20);
    m_stack = new QStackedWidget(this);
    for (int i = 0; i < 3; ++i) {
        auto* tab = new HistoryTabLabel(i, header);
        // i is captured by value because the loop variable is gone by the time a tap arrives.
        connect(tab, &TappableWidget::tapped, this, [this, i] { setCurrentTab(i); });
        m_tabs.append(tab);
        row->addWidget(tab);
    }
    row->addStretch(1);
    column->addWidget(header);
    m_sessions = new SessionsTab(root, m_stack);
    m_playback = new PlayHistoryTab(root, m_stack);
    m_detections = new ListenHistoryTab(root, m_stack);
    // The order of these calls sets the stack indices, so it must match the Tab enum and the
    // labels in retext.
    m_stack->addWidget(m_sessions);
    m_stack->addWidget(m_playback);
    m_stack->addWidget(m_detections);
    column->addWidget(m_stack, 1);
    // The stack already shows its first page; this call is what highlights the matching label.
    setCurrentTab(sessions);
    retext();
    root.get<LocaleNotifier>().watch(this, [this] {
        retext();
        m_sessions->rebuild();
        m_playback->rebuild();
        m_detections->rebuild();
        m_detections->rebuildCards();
    });
}

void HistoryScreen::retext() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    static_cast<QLabel*>(m_title)->setText(l.historyTitle());
    // Listed in Tab order, as each text goes to the label with the same index.
    const QString labels[] = {l.historyTabSessions(), l.historyTabPlayback(), l.historyTabDetections()};
    for (int i = 0; i < 3; ++i) {
        static_cast<HistoryTabLabel*>(m_tabs[i])->setText(labels[i]);
    }
}

int HistoryScreen::currentTab() const { return m_stack->currentIndex(); }

// Expects 0 to 2: QStackedWidget ignores an index it has no page for, while the loop would
// deselect every label.
void HistoryScreen::setCurrentTab(int tab) {
    m_stack->setCurrentIndex(tab);
    for (int i = 0; i < m_tabs.size(); ++i) {
        static_cast<HistoryTabLabel*>(m_tabs[i])->setSelected(i == tab);
    }
}

QStringList HistoryScreen::tabLabels() const {
    QStringList labels;
    for (TappableWidget* tab : m_tabs) {
        labels.append(static_cast<HistoryTabLabel*>(tab)->text());
    }
    return labels;
}

void HistoryScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kHistoryBackground);
}
