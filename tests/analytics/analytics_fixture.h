/*
 * Puts a real analytics page into a bare window over a test library, so that tests can drive it as
 * the shell would. The library is filled through the base class and the page opened with
 * openScreen, which sets both window and screen; waitForFigures and resizePartTo use them and so
 * must come after it. The figures arrive asynchronously, so a test waits for them before it reads
 * a card or chart.
 */
#pragma once

#include "l10n/app_localizations.h"
#include "library/library_fixture.h"
#include "providers/saved_sessions_provider.h"
#include "support/test_data.h"
#include "ui/desktop/analytics/analytics_screen.h"
#include "ui/desktop/analytics/analytics_stats_worker.h"

#include <QTest>
#include <QVBoxLayout>

#include <memory>

// A library and the analytics page in a window of its own, in the chosen language.
class AnalyticsFixture : public LibraryFixture {
public:
    explicit AnalyticsFixture(const char* language = "en") : LibraryFixture(language) {}

    AnalyticsScreen& openScreen(QSize size = QSize(1200, 3000)) {
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new AnalyticsScreen(root(), window.get());
        layout->addWidget(screen);
        window->show();
        settle();
        return *screen;
    }

    // Waits until the page shows the figures of the library as it is now.
    bool waitForFigures() {
        // The track count is compared with the analysis cache, so figures left from a library of
        // another size do not end the wait.
        return waitUntil([&] {
            return screen->showsFigures() && !screen->statsWorker()->isBusy() &&
                   screen->statsWorker()->latest() &&
                   screen->statsWorker()->latest()->totalTracks ==
                       int(root().get<AnalysisCacheNotifier>().state().size());
        });
    }

    // Resizes the window until the given part of the page is exactly `width` wide.
    bool resizePartTo(QWidget* part, int width) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            // Measured anew on each try, as the space around the part may change with the window.
            // A 900 wide window around an 860 wide part gives 40, so asking for 350 resizes the
            // window to 390.
            const int offset = window->width() - part->width();
            window->resize(width + offset, window->height());
            settle();
            if (part->width() == width) {
                return true;
            }
        }
        return false;
    }

    static TrackSpec track(const QString& id, double bpm, const QString& genre = QStringLiteral("techno"),
                           const QString& camelot = QStringLiteral("8A"), int energy = 6) {
        TrackSpec s;
        s.id = id;
        s.title = QStringLiteral("Title ") + id;
        s.artist = QStringLiteral("Artist ") + id;
        s.bpm = bpm;
        s.genre = genre;
        s.camelot = camelot;
        s.energy = energy;
        return s;
    }

    SavedSession addSession(const QString& name, QList<TrackMeta> tracks,
                            const char* createdIso = "2025-03-07T20:00:00") {
        // Ids run s1, s2 and so on within one fixture, and tests find a session's card by them.
        SavedSession session(QStringLiteral("s") + QString::number(++m_sessionIds), name, isoTime(createdIso),
                             std::move(tracks));
        QCoro::waitFor(root().get<SavedSessionsNotifier>().addSession(session));
        settle();
        return session;
    }

    std::unique_ptr<QWidget> window;
    // Belongs to the window as its child widget and goes with it; null until openScreen.
    AnalyticsScreen* screen = nullptr;

private:
    int m_sessionIds = 0;
};
