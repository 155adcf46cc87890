#include "ui/desktop/shell/shortcuts_help.h"

#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QWidget* buildSection(const DesktopShortcutsHelp::Section& section, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);
    auto* title = new QLabel(section.title, box);
    title->setObjectName(QStringLiteral("helpSectionTitle"));
    title->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; font-weight: 700; letter-spacing: 1.2px;")
            .arg(cssColor(withOpacity(kViolet, 0.8))));
    column->addWidget(title);
    column->addSpacing(6);
    for (const DesktopShortcutsHelp::Shortcut& s : section.shortcuts) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(10);
        row->addWidget(new KeyBadge(s.keys, box));
        auto* description = new QLabel(s.description, box);
        description->setObjectName(QStringLiteral("helpDescription"));
        description->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px;").arg(cssColor(withOpacity(Qt::white, 0.6))));
        row->addWidget(description, 1);
        column->addLayout(row);
    }
    return box;
}

QScrollArea* buildColumn(const QList<DesktopShortcutsHelp::Section>& sections, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("helpColumn"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #helpColumnContent { background: transparent; }"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("helpColumnContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const DesktopShortcutsHelp::Section& section : sections) {
        column->addWidget(buildSection(section, content));
    }
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// The sheet's card: rounded dark background; everything else is laid out inside.
class HelpCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF1A1A2Eu));
        p.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};
} // namespace

namespace DesktopShortcutsHelp {

const QList<Section>& leftSections() {
    static const QList<Section> sections{
        {QStringLiteral("Navigation"),
         {{QStringLiteral("Ctrl+1"), QStringLiteral("Library")},
          {QStringLiteral("Ctrl+3"), QStringLiteral("Camelot Wheel")},
          {QStringLiteral("Ctrl+4"), QStringLiteral("Flow Designer")},
          {QStringLiteral("Ctrl+5"), QStringLiteral("History")},
          {QStringLiteral("Ctrl+6"), QStringLiteral("Analytics")},
          {QStringLiteral("Ctrl+7"), QStringLiteral("Settings")}}},
        {QStringLiteral("Search"),
         {{QStringLiteral("Ctrl+K"), QStringLiteral("Command Palette")},
          {QStringLiteral("Ctrl+F"), QStringLiteral("Focus search")},
          {QStringLiteral("F1"), QStringLiteral("Shortcuts help")}}},
        {QStringLiteral("Editing"),
         {{QStringLiteral("Ctrl+Z"), QStringLiteral("Undo")},
          {QStringLiteral("Ctrl+Shift+Z"), QStringLiteral("Redo")},
          {QStringLiteral("Delete"), QStringLiteral("Remove track")}}},
    };
    return sections;
}

const QList<Section>& rightSections() {
    static const QList<Section> sections{
        {QStringLiteral("Playback"), {{QStringLiteral("Space"), QStringLiteral("Play / Pause")}}},
        {QStringLiteral("Waveform Cues"),
         {{QStringLiteral("I"), QStringLiteral("Mix In")},
          {QStringLiteral("O"), QStringLiteral("Mix Out")},
          {QStringLiteral("D"), QStringLiteral("Drop")},
          {QStringLiteral("B"), QStringLiteral("Breakdown")},
          {QStringLiteral("V"), QStringLiteral("Verse")},
          {QStringLiteral("U"), QStringLiteral("Buildup")},
          {QStringLiteral("L"), QStringLiteral("Loop")},
          {QStringLiteral("C"), QStringLiteral("Custom cue")},
          {QStringLiteral("Enter"), QStringLiteral("Place cue at playhead")}}},
        {QStringLiteral("Workspace"), {{QStringLiteral("Ctrl+Alt+1-6"), QStringLiteral("Layout templates")}}},
    };
    return sections;
}

OverlayLayer* show(QWidget* host) {
    auto* card = new HelpCard;
    card->setObjectName(QStringLiteral("shortcutsHelp"));
    const int height = std::min(520, std::max(200, host->height() - 48));
    card->setFixedSize(620, height);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    header->addWidget(new IconWidget(QStringLiteral("keyboard"), kViolet, 22, card));
    header->addSpacing(10);
    auto* title = new QLabel(QStringLiteral("Keyboard Shortcuts"), card);
    title->setObjectName(QStringLiteral("helpTitle"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: 700;"));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(new KeyBadge(QStringLiteral("F1"), card));
    header->addSpacing(8);
    auto* close = new IconWidget(QStringLiteral("close"), withOpacity(Qt::white, 0.4), 18, card);
    close->setObjectName(QStringLiteral("helpClose"));
    close->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    close->setCursor(Qt::PointingHandCursor);
    header->addWidget(close);
    column->addLayout(header);
    column->addSpacing(20);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(24);
    columns->addWidget(buildColumn(leftSections(), card), 1);
    columns->addWidget(buildColumn(rightSections(), card), 1);
    column->addLayout(columns, 1);

    OverlayLayer::Options options;
    options.barrierOpacity = 0.54;
    auto* layer = new OverlayLayer(host, card, options);
    // The close icon is a plain widget: its click finishes the sheet.
    class CloseFilter : public QObject {
    public:
        CloseFilter(OverlayLayer* layer, QObject* parent) : QObject(parent), m_layer(layer) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonRelease) {
                m_layer->finish(0);
                return true;
            }
            return false;
        }

    private:
        OverlayLayer* m_layer;
    };
    close->installEventFilter(new CloseFilter(layer, close));
    return layer;
}

} // namespace DesktopShortcutsHelp

KeyBadge::KeyBadge(const QString& label, QWidget* parent) : QWidget(parent), m_label(label) {
    setObjectName(QStringLiteral("keyBadge"));
    m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_font.setPixelSize(10);
    m_font.setWeight(QFont::DemiBold);
    setFixedSize(sizeHint());
}

QSize KeyBadge::sizeHint() const {
    const QFontMetrics fm(m_font);
    return QSize(fm.horizontalAdvance(m_label) + 12, fm.height() + 4 + 1);
}

void KeyBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 77));
    p.drawRoundedRect(box.translated(0, 1), 4, 4);
    p.setPen(QPen(withOpacity(Qt::white, 0.15), 1));
    p.setBrush(QColor(0xFF2A2A3Cu));
    p.drawRoundedRect(box, 4, 4);
    p.setFont(m_font);
    p.setPen(withOpacity(Qt::white, 0.7));
    p.drawText(box, Qt::AlignCenter, m_label);
}
