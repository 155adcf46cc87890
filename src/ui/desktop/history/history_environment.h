#pragma once

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>

class AppRoot;

// What the history page takes from its surroundings, each replaceable by a test: the time the
// relative dates and day groups are counted from, the length of a card's preview, and the
// external browser.
class HistoryEnvironment : public QObject {
    Q_OBJECT
public:
    explicit HistoryEnvironment(AppRoot&);

    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    std::chrono::milliseconds previewLength{6000};
    std::chrono::milliseconds previewDurationWait{1000};
    // Opens an address in the external browser; the callers pass only http and https addresses.
    std::function<bool(const QUrl&)> openUrl;
};
