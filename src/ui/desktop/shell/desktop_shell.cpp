#include "ui/desktop/shell/desktop_shell.h"

#include "platform/app_root.h"

#include <QVBoxLayout>

DesktopShell::DesktopShell(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("DesktopShell"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#DesktopShell { background: #000000; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pageArea = new QWidget(this);
    pageArea->setObjectName(QStringLiteral("pageArea"));
    layout->addWidget(pageArea, 1);
}
