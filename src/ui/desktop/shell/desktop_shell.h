#pragma once

#include <QWidget>

class AppRoot;

// The frame around every page of the program.
class DesktopShell : public QWidget {
    Q_OBJECT
public:
    explicit DesktopShell(AppRoot& root, QWidget* parent = nullptr);

private:
    AppRoot& m_root;
};
