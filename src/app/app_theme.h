#pragma once

class QApplication;

// The dark theme of the ready application: black pages, a deep purple accent, dark dialogs and
// thin translucent scroll bars.
void applyAppTheme(QApplication& app);
