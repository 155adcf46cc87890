#pragma once

#include "platform/app_root.h"
#include "platform/mpv_playback_backend.h"

#include <QSet>
#include <QStringList>

#include <memory>
#include <stdexcept>

// A scripted player: every operation completes at once and is written to `calls` ("stop",
// "openFile:<path>", "openUrl:<url>", "volume:0.75", "play", "pause", "seek:<ms>"); an
// operation named in `failing` ("openFile", "play", ...) throws instead. The test sends the
// player's events itself with the emit helpers.
class FakePlaybackBackend : public PlaybackBackend {
public:
    QStringList calls;
    QSet<QString> failing;
    QString failureMessage; // what a failing operation throws; "<operation> failed" when empty
    bool playing = false;
    std::optional<MediaDescription> lastDescription;

    QCoro::Task<> openFile(QString path) override {
        co_await step(QStringLiteral("openFile"), path);
    }
    QCoro::Task<> openUrl(QString url, std::optional<MediaDescription> description) override {
        lastDescription = description;
        co_await step(QStringLiteral("openUrl"), url);
    }
    QCoro::Task<> play() override {
        co_await step(QStringLiteral("play"));
        setPlaying(true);
    }
    QCoro::Task<> pause() override {
        co_await step(QStringLiteral("pause"));
        setPlaying(false);
    }
    QCoro::Task<> stop() override {
        co_await step(QStringLiteral("stop"));
        setPlaying(false);
    }
    QCoro::Task<> seek(std::chrono::milliseconds position) override {
        co_await step(QStringLiteral("seek"), QString::number(position.count()));
    }
    QCoro::Task<> setVolume(double volume) override {
        co_await step(QStringLiteral("volume"), QString::number(volume));
    }
    bool isPlaying() const override { return playing; }

    void setPlaying(bool value) {
        if (playing != value) {
            playing = value;
            Q_EMIT playingChanged(value);
        }
    }
    void emitPosition(std::chrono::milliseconds position) { Q_EMIT positionChanged(position); }
    void emitDuration(std::chrono::milliseconds duration) { Q_EMIT durationChanged(duration); }
    void emitError(const QString& message) { Q_EMIT playbackError(message); }
    void emitCompleted() {
        setPlaying(false);
        Q_EMIT completed();
    }

private:
    QCoro::Task<> step(const QString& name, const QString& argument = {}) {
        calls.append(argument.isEmpty() ? name : name + QLatin1Char(':') + argument);
        if (failing.contains(name)) {
            throw std::runtime_error(
                (failureMessage.isEmpty() ? name + QStringLiteral(" failed") : failureMessage).toStdString());
        }
        co_return;
    }
};

// Installs fakes as the root's players; `players` lists them in creation order.
struct FakePlayers {
    std::vector<FakePlaybackBackend*> players;

    explicit FakePlayers(AppRoot& root) {
        root.get<PlaybackBackendFactory>().create = [this] {
            auto fake = std::make_unique<FakePlaybackBackend>();
            players.push_back(fake.get());
            return fake;
        };
    }
};
