/*
 * Gives the whole application a dark look in three layers: the Fusion style, a palette for the
 * standard colour roles, and a style sheet for dialogs and scroll bars.
 */
#include "app/app_theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

void applyAppTheme(QApplication& app) {
    // The factory returns null for a style it does not know, and the current style then stays. The
    // application takes ownership of the new one.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        app.setStyle(fusion);
    }
    const QColor black(0xFF000000u);
    const QColor surface(0xFF121212u);
    const QColor primary(0xFF7C4DFFu);
    const QColor white(Qt::white);

    // No colour group is named below, so disabled and inactive widgets get the same colours as
    // active ones.
    QPalette p;
    p.setColor(QPalette::Window, black);
    p.setColor(QPalette::WindowText, white);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, QColor(0xFF1A1A1Au));
    p.setColor(QPalette::Text, white);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, white);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, black);
    p.setColor(QPalette::ToolTipBase, QColor(0xFF212121u));
    p.setColor(QPalette::ToolTipText, white);
    // White at 97/255, about 38% opacity. The alpha is passed as its own argument because QColor
    // built from a single QRgb value ignores it.
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 97));
    p.setColor(QPalette::BrightText, QColor(0xFFCF6679u));
    p.setColor(QPalette::Link, QColor(0xFFE040FBu));
    app.setPalette(p);

    // The title rule wins over the general label rule after it because its selector names an
    // object.
    app.setStyleSheet(QStringLiteral(
        "QDialog { background: #212121; }"
        "QDialog QLabel#dialogTitle { color: white; font-size: 20px; font-weight: 700; }"
        "QDialog QLabel { color: rgba(255,255,255,0.70); font-size: 14px; }"
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        "QScrollBar:horizontal { height: 6px; background: transparent; margin: 0; }"
        "QScrollBar::handle { background: rgba(255,255,255,0.12); border-radius: 3px; min-height: 24px; "
        "min-width: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
}
