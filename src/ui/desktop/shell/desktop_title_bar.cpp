/*
 * Lays out the window's top bar and turns mouse input on it into calls to the window service: the
 * three buttons, dragging the empty area and double-clicking it. The service is looked up at the
 * time of use and may be null, in which case these actions do nothing to the window. The maximize
 * button shows a cached state, which refreshMaximizeButton reads again after a toggle, on the
 * service's signal, on show and window state events, and on a language change.
 */
#include "ui/desktop/shell/desktop_title_bar.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/window_service.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/inline_search_bar.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {
const QColor kCloseRed(0xFFE81123u);
} // namespace

WindowButton::WindowButton(QString icon, int iconSize, bool isClose, QWidget* parent)
    : TappableWidget(parent), m_icon(std::move(icon)), m_iconSize(iconSize), m_isClose(isClose) {
    // As high as the title bar, so the hover fill reaches from its top edge to its bottom edge.
    setFixedSize(46, 40);
    setCursor(Qt::PointingHandCursor);
}

void WindowButton::setIcon(const QString& icon) {
    m_icon = icon;
    update();
}

void WindowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (isHovered()) {
        p.fillRect(rect(), m_isClose ? kCloseRed : withOpacity(Qt::white, 0.08));
    }
    // Only the close button's icon turns fully white under the pointer, to stand out on the red;
    // the others stay at 55 percent on their faint fill.
    const QColor iconColor = isHovered() && m_isClose ? QColor(Qt::white) : withOpacity(Qt::white, 0.55);
    MaterialIcons::paint(p, QRectF(rect()), m_icon, iconColor, m_iconSize);
}

DesktopTitleBar::DesktopTitleBar(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("desktopTitleBar"));
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new IconWidget(QStringLiteral("equalizer_rounded"), kViolet, 16, this));
    row->addSpacing(8);
    auto* name = new QLabel(QStringLiteral("MIREVO PRO"), this);
    name->setObjectName(QStringLiteral("appName"));
    name->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 700; letter-spacing: 1.5px;")
                            .arg(cssColor(withOpacity(Qt::white, 0.6))));
    row->addWidget(name);
    row->addSpacing(24);
    m_search = new InlineSearchBar(root, this);
    // Stretches of 1, 100 and 1 give the search bar nearly all the spare width. What a maximum
    // width on it would leave over is split evenly between the two sides.
    row->addStretch(1);
    row->addWidget(m_search, 100);
    row->addStretch(1);
    row->addSpacing(24);
    auto* version = new QLabel(QString::fromLatin1(kVersionText), this);
    version->setObjectName(QStringLiteral("versionText"));
    version->setStyleSheet(
        QStringLiteral("color: %1; font-size: 10px;").arg(cssColor(withOpacity(Qt::white, 0.18))));
    row->addWidget(version);
    row->addSpacing(16);
    m_minimize = new WindowButton(QStringLiteral("minimize"), 16, false, this);
    m_minimize->setObjectName(QStringLiteral("minimizeButton"));
    m_maximize = new WindowButton(QStringLiteral("crop_square"), 14, false, this);
    m_maximize->setObjectName(QStringLiteral("maximizeButton"));
    m_close = new WindowButton(QStringLiteral("close"), 16, true, this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(m_minimize);
    row->addWidget(m_maximize);
    row->addWidget(m_close);

    connect(m_minimize, &WindowButton::tapped, this, [this] {
        if (WindowService* w = m_root.windowService()) {
            w->minimize();
        }
    });
    connect(m_maximize, &WindowButton::tapped, this, [this] {
        if (WindowService* w = m_root.windowService()) {
            // Goes by the state the button last showed, so a click does what its icon and tooltip
            // offer. toggleMaximized asks the service instead.
            m_lastMaximized ? w->unmaximize() : w->maximize();
        }
        refreshMaximizeButton();
    });
    connect(m_close, &WindowButton::tapped, this, [this] {
        if (WindowService* w = m_root.windowService()) {
            w->close();
        }
    });
    if (WindowService* w = m_root.windowService()) {
        // A change may also come from outside this bar or take effect after the call has returned;
        // the signal brings the button up to date then. The service must exist when the bar is
        // built for this connection to be made.
        connect(w, &WindowService::maximizedChanged, this, [this] { refreshMaximizeButton(); });
    }
    m_root.get<LocaleNotifier>().watch(this, [this] { retranslate(); });
    retranslate();
}

void DesktopTitleBar::retranslate() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    m_minimize->setToolTip(l10n.windowMinimize());
    m_close->setToolTip(l10n.windowClose());
    // The maximize button's tooltip depends on the window state as well as the language, so it is
    // set there.
    refreshMaximizeButton();
}

void DesktopTitleBar::refreshMaximizeButton() {
    const WindowService* w = m_root.windowService();
    // Without a service the window counts as not maximized, and the button offers to maximize.
    m_lastMaximized = w && w->isMaximized();
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    m_maximize->setToolTip(m_lastMaximized ? l10n.windowRestore() : l10n.windowMaximize());
    m_maximize->setIcon(m_lastMaximized ? QStringLiteral("filter_none") : QStringLiteral("crop_square"));
}

bool DesktopTitleBar::event(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show) {
        // Reading on show gives the right icon to a bar that appears after the window was
        // maximized.
        refreshMaximizeButton();
    }
    // The event must go on to the base class, which calls the mouse and paint handlers below.
    return QWidget::event(event);
}

void DesktopTitleBar::toggleMaximized() {
    WindowService* w = m_root.windowService();
    if (!w) {
        return;
    }
    w->isMaximized() ? w->unmaximize() : w->maximize();
    refreshMaximizeButton();
}

void DesktopTitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressPos = event->position().toPoint();
    }
}

// The distance adds both axes: with a drag distance of 10, moving 6 pixels right and 4 down is
// enough.
void DesktopTitleBar::mouseMoveEvent(QMouseEvent* event) {
    // The move starts once the pointer really drags, so a double click stays a double click.
    if (m_pressed &&
        (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the service is called, so that one press starts at most one drag, however
        // many moves follow.
        m_pressed = false;
        if (WindowService* w = m_root.windowService()) {
            w->startDragging();
        }
    }
}

void DesktopTitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The first click of the pair had set this. Left set, a small movement during the second
        // click could drag the window just as it is being maximized or restored.
        m_pressed = false;
        toggleMaximized();
    }
}

void DesktopTitleBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A plain child widget draws no background by itself; the labels and the buttons at rest let
    // this colour show through.
    p.fillRect(rect(), QColor(0xFF060606u));
}
