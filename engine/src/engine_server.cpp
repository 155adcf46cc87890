/*
 * Answers HTTP requests on the loopback address by calling AnalysisService and sending back its
 * replies. Audio uploads are streamed into the uploads folder and passed on as an UploadedFile,
 * while the community data arrives as a body held in memory. The constructor sets up the guard,
 * the connection limits and the routes; bind must then succeed before run, which blocks until
 * stop. bind stores the port in `m_port`, which the guard's callback and the artwork base address
 * read later, while requests are served.
 */
#include "engine_server.h"

#include <httplib.h>
#include <local_request_guard.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace mirevo::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLocalHost = "127.0.0.1";

void send(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType.c_str());
}

// The extension of the client's file name helps ffmpeg guess a format; anything but a short run
// of letters and digits is dropped, since the name is the client's text.
std::string safeExtension(const std::string& clientName) {
    const auto dot = clientName.rfind('.');
    // Counts the characters after the last dot: "Track.FLAC" has 4 and gives ".flac". No dot, a
    // dot at the end or more than 5 characters gives no extension.
    if (dot == std::string::npos || clientName.size() - dot - 1 > 5 || dot + 1 == clientName.size()) {
        return {};
    }
    std::string extension;
    for (char c : clientName.substr(dot + 1)) {
        // The cast is needed because bytes of a non-ASCII name can be negative as char, which
        // isalnum does not accept. One unfit character drops the whole extension, so no slash
        // reaches the path built from it.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return {};
        }
        extension += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return "." + extension;
}

// Streams the multipart part named "file" into a new file of the uploads folder; the request
// can never name where it is written. Other parts are read and dropped.
std::optional<UploadedFile> receiveUpload(const httplib::Request& req, const httplib::ContentReader& reader,
                                          const fs::path& folder, Reply& failure) {
    if (!req.is_multipart_form_data()) {
        // Read the body to its end (within the upload cap) before answering, so a client still
        // sending it gets the reply instead of a broken connection.
        reader([](const char*, std::size_t) { return true; });
        failure = jsonError(400, "Expected a multipart form with a file part named \"file\"");
        return std::nullopt;
    }
    std::optional<UploadedFile> upload;
    std::ofstream out;
    bool inFile = false;
    bool tooLarge = false;
    int writeError = 0; // errno of a failed write of our own, which is not the client's fault
    std::uintmax_t written = 0;
    std::string clientName;
    // The first callback runs at the start of each part, the second for each piece of its data.
    // Returning false from either stops the reading and makes `complete` false.
    const bool complete = reader(
        [&](const httplib::MultipartFormData& part) {
            out.close();
            // Once a file part has been taken, another part named "file" is dropped like the rest.
            inFile = part.name == "file" && !upload;
            if (!inFile) {
                return true;
            }
            clientName = part.filename;
            // mkstemps replaces the six X in place with characters that make a new, unique name,
            // so uploads running side by side never share a file. It needs the suffix length to
            // find them, 5 for ".flac".
            std::string pattern = (folder / ("upload-XXXXXX" + safeExtension(part.filename))).string();
            const int suffix = int(safeExtension(part.filename).size());
            const int fd = mkstemps(pattern.data(), suffix);
            if (fd < 0) {
                // Read on to the end, so the client gets the answer instead of a broken upload.
                writeError = errno;
                inFile = false;
                return true;
            }
            ::close(fd);
            // From here the value owns the file, so every early return below removes it, even when
            // opening the stream fails. The size is known only at the end and is set there.
            upload.emplace(fs::path(pattern), part.filename, 0);
            out.open(pattern, std::ios::binary | std::ios::trunc);
            return bool(out);
        },
        [&](const char* data, std::size_t length) {
            if (!inFile) {
                return true;
            }
            written += length;
            // An upload of exactly kMaxUploadBytes still passes. The count goes on after a write
            // error, so the cap also limits how much is read and dropped.
            if (written > kMaxUploadBytes) {
                tooLarge = true;
                return false;
            }
            if (writeError) {
                return true; // read on to the end, as above
            }
            out.write(data, std::streamsize(length));
            if (!out) {
                // The stream need not set errno; EIO stands in so that the failure is never stored
                // as 0, which means no error.
                writeError = errno ? errno : EIO;
            }
            return true;
        });
    // Closing writes out what the stream still buffers, so a full disk may show only here.
    out.close();
    if (!writeError && inFile && out.fail()) {
        writeError = errno ? errno : EIO; // the last bytes failed on their way to the disk
    }
    // A failed write is reported ahead of the other checks, because it is the engine's failure
    // whatever else is wrong with the request. A full disk or an exhausted quota gives 507,
    // anything else 500.
    if (writeError) {
        failure = writeError == ENOSPC || writeError == EDQUOT
                      ? jsonError(507, "The analysis engine's disk is full")
                      : jsonError(500, "The analysis engine could not store the upload: " +
                                           std::string(std::strerror(writeError)));
        return std::nullopt;
    }
    // Must come before the test of `complete`: passing the cap stops the reader, so an upload that
    // is too large is incomplete as well and would be answered with 400.
    if (tooLarge) {
        failure = jsonError(413, "The upload is larger than the engine accepts");
        return std::nullopt;
    }
    if (!complete) {
        failure = jsonError(400, "The upload could not be read completely");
        return std::nullopt;
    }
    if (!upload) {
        failure = jsonError(400, "The request has no file part named \"file\"");
        return std::nullopt;
    }
    if (written == 0) {
        failure = refusedUpload("empty", "The uploaded file is empty");
        return std::nullopt;
    }
    // release() gives up the path, so the file is not removed with `upload` and passes to a value
    // that carries the final size.
    UploadedFile result(upload->release(), clientName, written);
    return result;
}

}  // namespace

// The guard gets a callback for the port instead of a number, because the port is not known until
// bind.
EngineServer::EngineServer(AnalysisService& service, localhttp::ConnectionLimits connections)
    : m_service(service),
      m_server(std::make_unique<httplib::Server>()),
      m_guard(std::make_unique<localhttp::LocalRequestGuard>(
          [this] { return m_port; },
          requestRoutes(),
          [](httplib::Response& res, int status, const std::string& message) {
              send(res, jsonError(status, message));
          })) {
    // The extra 1 MiB leaves room for the multipart boundaries and part headers, so a file right
    // at the cap is not refused because of its wrapping.
    m_server->set_payload_max_length(kMaxUploadBytes + (1u << 20));
    m_guard->install(*m_server);
    localhttp::applyConnectionLimits(*m_server, connections);
    routes();
}

EngineServer::~EngineServer() = default;

// Lists the POST paths registered in routes(), each with the body cap handed to the guard. A path
// or cap changed in one place has to be changed in the other.
std::vector<localhttp::LocalRequestGuard::Route> EngineServer::requestRoutes() {
    return {
        {"POST", "/analyze", kMaxUploadBytes, false},
        {"POST", "/recognize", kMaxUploadBytes, false},
        {"POST", "/community/beat-grid", kMaxBeatGridBodyBytes, true},
        {"POST", "/community-cues", kMaxSharedCuesBodyBytes, true},
    };
}

// Port 0 lets the system choose a free port. Returns the port in use, or -1 when binding failed.
int EngineServer::bind(int port) {
    if (port == 0) {
        m_port = m_server->bind_to_any_port(kLocalHost);
    } else {
        m_port = m_server->bind_to_port(kLocalHost, port) ? port : -1;
    }
    return m_port;
}

// Blocks the calling thread while requests are served, so stop() has to come from another thread.
bool EngineServer::run() {
    return m_server->listen_after_bind();
}

void EngineServer::stop() {
    m_server->stop();
}

void EngineServer::routes() {
    // The Host header keeps the artwork address on the name and port the client itself used;
    // without one the loopback address and bound port are used. The handlers capture this lambda
    // by copy, because the local is gone once routes() returns.
    auto baseUrl = [this](const httplib::Request& req) {
        const std::string host = req.get_header_value("Host");
        return "http://" + (host.empty() ? std::string(kLocalHost) + ":" + std::to_string(m_port) : host);
    };

    m_server->Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(R"({"status":"ok","engine":")") + kEngineName + R"(","version":")" +
                            kEngineVersion + R"("})",
                        "application/json");
    });

    m_server->Post("/analyze", [this, baseUrl](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
        Reply failure;
        std::optional<UploadedFile> upload = receiveUpload(req, reader, m_service.layout().uploads, failure);
        if (!upload) {
            send(res, failure);
            return;
        }
        // The upload is moved into the service, so its file can outlive this request, for instance
        // as the source of a queued preview.
        send(res, m_service.analyze(std::move(*upload), req.get_header_value("X-Original-Path"), baseUrl(req)));
    });

    m_server->Post("/recognize", [this, baseUrl](const httplib::Request& req, httplib::Response& res,
                                                 const httplib::ContentReader& reader) {
        Reply failure;
        std::optional<UploadedFile> upload = receiveUpload(req, reader, m_service.layout().uploads, failure);
        if (!upload) {
            send(res, failure);
            return;
        }
        // The service only borrows the upload here; the file is removed when this handler returns.
        send(res, m_service.recognize(*upload, baseUrl(req)));
    });

    // The pattern takes exactly one path segment, which arrives as matches[1]; an id with a slash
    // in it does not match.
    m_server->Get(R"(/artwork/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, m_service.artwork(req.matches[1]));
    });

    m_server->Get(R"(/preview/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        // This call can hold the server thread for the whole preview wait.
        const AnalysisService::PreviewLookup preview = m_service.previewFile(req.matches[1]);
        // A full disk is told apart from a preview still in the making, because only the second is
        // worth asking for again soon; that reply names 5 seconds.
        if (preview.diskFull) {
            send(res, jsonError(507, "The analysis engine's disk is full"));
            return;
        }
        if (preview.stillWriting) {
            res.set_header("Retry-After", "5");
            send(res, jsonError(503, "The preview is still being written"));
            return;
        }
        // Without a file the empty path fails to open. A preview that was found but cannot be
        // opened ends in the same 404.
        std::ifstream in(preview.file ? *preview.file : fs::path(), std::ios::binary);
        if (!preview.file || !in) {
            send(res, jsonError(404, "No preview for this track"));
            return;
        }
        std::ostringstream bytes;
        // The whole preview is held in memory, which lets the library cut the requested range out
        // of the body.
        bytes << in.rdbuf();
        res.set_header("Accept-Ranges", "bytes");
        res.set_content(bytes.str(), "audio/mpeg");  // a Range header is answered with 206
    });

    m_server->Get(R"(/community/beat-grid/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, m_service.beatGrid(req.matches[1]));
    });
    // The guard has checked the body's type and declared size before it was read.
    m_server->Post("/community/beat-grid", [this](const httplib::Request& req, httplib::Response& res) {
        // A body the guard reports as over its cap is refused here, before the service parses it.
        if (m_guard->overCap(req)) {
            send(res, jsonError(413, "The beat grid is larger than the engine accepts"));
            return;
        }
        send(res, m_service.submitBeatGrid(req.body));
    });
    // Reads the body piece by piece instead of taking it ready-made, so its size is checked as it
    // arrives and not only as declared.
    m_server->Post("/community-cues", [this](const httplib::Request&, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
        std::string body;
        bool tooLarge = false;
        // What passes the cap is read and dropped, so a client still sending gets the reply.
        reader([&](const char* data, std::size_t length) {
            // Tested before appending, so `body` never grows past the cap; a body of exactly the
            // cap is accepted.
            if (!tooLarge && body.size() + length > kMaxSharedCuesBodyBytes) {
                tooLarge = true;
                // The request is already refused, so the memory is given back at once and not held
                // while the rest arrives.
                body.clear();
                body.shrink_to_fit();
            }
            if (!tooLarge) {
                body.append(data, length);
            }
            return true;
        });
        if (tooLarge) {
            send(res, jsonError(413, "The shared cues are larger than the engine accepts"));
            return;
        }
        send(res, m_service.shareCues(body));
    });
    m_server->Get(R"(/community-cues/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        send(res, m_service.communityCues(req.matches[1]));
    });

    // Turns what a route handler throws into a JSON reply. Rethrowing is the way to learn the type
    // behind the pointer: a full disk gives 507, another std::exception gives 500 with its text,
    // and anything else keeps "internal error". Both outcomes are also logged to stderr.
    m_server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        std::string message = "internal error";
        try {
            std::rethrow_exception(error);
        } catch (const EngineDiskFull& e) {
            std::cerr << "[mirevo_engine] disk full: " << e.what() << "\n";
            send(res, jsonError(507, "The analysis engine's disk is full"));
            return;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        std::cerr << "[mirevo_engine] error: " << message << "\n";
        send(res, jsonError(500, "The engine failed: " + message));
    });
}

}  // namespace mirevo::engine
