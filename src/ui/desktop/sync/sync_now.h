#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

class AppLocalizations;
class AppRoot;
struct SyncResult;

// What a full sync the DJ asked for came to, in the words of the notice.
QString syncOutcomeText(const AppLocalizations& l, const SyncResult& result);

// Runs one full sync and tells its outcome in the window of `from` (the sidebar's indicator or
// the settings page): what it moved, or why it failed. The notice is shown only while `from` is
// still there.
QCoro::Task<> syncNowWithNotice(AppRoot& root, QPointer<QWidget> from);
