#pragma once

#include "http_client_test_server.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

// A stand-in analysis engine on 127.0.0.1 whose answer depends on the uploaded file's name:
//   bad400*  → 400 with a detail      bad404* → 404      bad500* → 500
//   full507* → 507, the engine's own disk full
//   slow*    → no answer until the server stops (the client's time limit decides)
//   gate*    → answers once the test opens the gate
// /health answers 200 unless the test makes it fail.
//   anything else → a plain analysis with the fingerprint "fp-<name>" and 30 s of duration.
// Community beat grids are answered from a table by fingerprint (none: no contributors).
class ImportTestEngine {
public:
    ImportTestEngine() {
        m_server.server().Post("/analyze", [this](const httplib::Request& req, httplib::Response& res) {
            m_server.record(req);
            const std::string name = req.has_file("file") ? req.get_file_value("file").filename : "";
            ++m_uploads;
            if (name.rfind("bad400", 0) == 0) {
                res.status = 400;
                res.set_content(R"({"detail":"Unsupported file"})", "application/json");
            } else if (name.rfind("bad404", 0) == 0) {
                res.status = 404;
            } else if (name.rfind("bad500", 0) == 0) {
                res.status = 500;
            } else if (name.rfind("full507", 0) == 0) {
                res.status = 507;
                res.set_content(R"({"detail":"The analysis engine's disk is full"})", "application/json");
            } else if (name.rfind("slow", 0) == 0) {
                m_server.holdUntilReleased();
                res.status = 500;
            } else {
                if (name.rfind("gate", 0) == 0) {
                    ++m_gateWaiting;
                    while (!m_gateOpen && !m_stopping) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                }
                res.set_content(analysisFor(name), "application/json");
            }
        });
        m_server.server().Get("/health", [this](const httplib::Request&, httplib::Response& res) {
            res.status = m_healthy ? 200 : 503;
        });
        m_server.server().Get(
            R"(/community/beat-grid/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
                m_server.record(req);
                std::lock_guard lock(m_mutex);
                const auto it = m_beatGrids.find(req.matches[1].str());
                res.set_content(it == m_beatGrids.end() ? std::string(R"({"contributors":0})") : it->second,
                                "application/json");
                ++m_beatGridRequests;
            });
        m_server.start();
    }
    ~ImportTestEngine() {
        m_stopping = true;
        m_server.stop();
    }

    QString url() const { return m_server.url(); }
    int uploads() const { return m_uploads; }
    int beatGridRequests() const { return m_beatGridRequests; }
    int gateWaiting() const { return m_gateWaiting; }
    void openGate() { m_gateOpen = true; }
    void closeGate() { m_gateOpen = false; }
    // Whether /health answers 200 (by default) or 503.
    void setHealthy(bool healthy) { m_healthy = healthy; }
    std::vector<LoopbackServer::Seen> seen() const { return m_server.seen(); }
    std::vector<std::string> uploadTargets() const {
        std::vector<std::string> targets;
        for (const auto& s : m_server.seen()) {
            if (s.method == "POST") {
                targets.push_back(s.target);
            }
        }
        return targets;
    }

    void setBeatGrid(const std::string& fingerprint, const std::string& json) {
        std::lock_guard lock(m_mutex);
        m_beatGrids[fingerprint] = json;
    }

    static std::string analysisFor(const std::string& name) {
        return R"({"bpm":126.0,"bpm_confidence":0.9,"key":"Am","camelot":"8A","energy_dj":7,)"
               R"("duration":30.0,"track_type":"peak","fingerprint":"fp-)" +
               name + R"(","title":")" + name + R"(","analysis_source":"test_engine"})";
    }

private:
    LoopbackServer m_server;
    std::atomic<int> m_uploads{0};
    std::atomic<int> m_beatGridRequests{0};
    std::atomic<int> m_gateWaiting{0};
    std::atomic<bool> m_gateOpen{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_healthy{true};
    std::mutex m_mutex;
    std::map<std::string, std::string> m_beatGrids;
};

// Small files that the stand-in engine accepts as audio; their content only gives them a size.
class AudioFolder {
public:
    QString file(const QString& name) {
        const QString path = m_dir.filePath(name);
        if (!QFile::exists(path)) {
            QFile out(path);
            out.open(QIODevice::WriteOnly);
            out.write(QByteArray(64 + name.size(), 'a'));
        }
        return path;
    }
    QStringList files(const QStringList& names) {
        QStringList paths;
        for (const QString& name : names) {
            paths.append(file(name));
        }
        return paths;
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};
