#pragma once

#include "library/library_fixture.h"
#include "track_dialogs/night_drive_analysis.h"
#include "providers/track_overrides_provider.h"
#include "services/http_client_test_server.h"
#include "ui/desktop/shell/notice_host.h"
#include "utils/api_config.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

// A window with a notice host over a library root whose engine address refuses connections, so
// no artwork or identification request leaves the machine unless a test serves one.
class TrackDialogsFixture : public LibraryFixture {
public:
    explicit TrackDialogsFixture(const char* language = "en") : LibraryFixture(language) {
        root().get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
        window = std::make_unique<QWidget>();
        window->resize(1100, 900);
        notices = new NoticeHost(window.get());
        notices->setTimeScale(0.01);
        window->show();
    }
    ~TrackDialogsFixture() {
        window.reset();
        settleWrites(root().prefs());
    }

    // A file on disk for tracks that need one (identification, the file check).
    QString audioFile(const QString& name = QStringLiteral("Night Drive.mp3")) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray(2048, 'x'));
        }
        return path;
    }

    static AudioAnalysis analysis(const QString& path = QString()) { return nightDriveAnalysis(path); }

    // Puts the analysis (and override) into the library as track "t1"; returns its record.
    TrackMeta addTrack(const AudioAnalysis& a, const std::optional<TrackOverride>& o = std::nullopt,
                       const QString& id = QStringLiteral("t1")) {
        AnalysisMap map = root().get<AnalysisCacheNotifier>().state();
        map.insert(id, makeAnalysisPtr(a));
        root().get<AnalysisCacheNotifier>().setState(map);
        if (o) {
            QCoro::waitFor(root().get<TrackOverridesNotifier>().setOverride(id, *o));
        }
        return TrackMeta::fromAnalysis(id, a, o);
    }

    std::optional<TrackOverride> storedOverride(const QString& id = QStringLiteral("t1")) {
        const TrackOverride* o = root().get<TrackOverridesNotifier>().state().find(id);
        return o ? std::optional<TrackOverride>(*o) : std::nullopt;
    }

    QTemporaryDir dir;
    std::unique_ptr<QWidget> window;
    NoticeHost* notices = nullptr;
};
