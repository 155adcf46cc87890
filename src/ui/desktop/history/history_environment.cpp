/*
 * Passes addresses to QDesktopServices::openUrl until openUrl is replaced.
 */
#include "ui/desktop/history/history_environment.h"

#include <QDesktopServices>

HistoryEnvironment::HistoryEnvironment(AppRoot&) : openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}
