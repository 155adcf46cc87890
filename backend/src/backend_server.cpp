#include "backend_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QTimeZone>

#include <bounded_json.h>
#include <httplib.h>
#include <local_request_guard.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace mirevo::backend {

namespace {

// With a charset the HTTP library leaves replies uncompressed: it would otherwise compress the
// pull of a large library (hundreds of MB) for the client, which takes it minutes.
const char* const kJson = "application/json; charset=utf-8";

// Writes compact JSON with the members in the order the document holds them. Two payloads with the
// same content can therefore give different texts, which is why a push also asks sameContent when
// the texts differ.
std::string rawText(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Adds the quotes and the escapes JSON needs, so that a"b becomes "a\"b". Replies are put together
// as plain strings, and a name or message that went in without this could break the whole reply.
std::string jsonQuoted(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.c_str(), rapidjson::SizeType(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Counts by key, kept in the order the keys first came, written as one JSON object.
class OrderedCounts {
public:
    void add(const std::string& key, std::int64_t n) {
        // Zero counts leave no trace, so empty() means that nothing changed at all: adding 3 under
        // "override_added" and 0 under "override_removed" gives {"override_added":3}.
        if (n <= 0) {
            return;
        }
        // Has to come before the increment: m_counts[key] creates the key, after which it would
        // look known and be missing from m_order, and so from json().
        if (!m_counts.count(key)) {
            m_order.push_back(key);
        }
        m_counts[key] += n;
    }
    bool empty() const { return m_order.empty(); }
    std::int64_t total() const {
        std::int64_t sum = 0;
        for (const auto& [key, n] : m_counts) {
            sum += n;
        }
        return sum;
    }
    std::string json() const {
        std::string text = "{";
        for (size_t i = 0; i < m_order.size(); ++i) {
            if (i) {
                text += ',';
            }
            text += jsonQuoted(m_order[i]);
            text += ':';
            text += std::to_string(m_counts.at(m_order[i]));
        }
        return text + "}";
    }

private:
    // Holds the same keys as m_order, but sorted. json() walks m_order and looks each key up here
    // with at(), which throws if the two ever disagree.
    std::map<std::string, std::int64_t> m_counts;
    std::vector<std::string> m_order;
};

void answer(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, kJson);
}

// The body has the form {"error": message}. The request guard is given this function too, so its
// refusals look the same to a client as those of the handlers.
void fail(httplib::Response& response, int status, const std::string& message) {
    answer(response, status, "{\"error\":" + jsonQuoted(message) + "}");
}

// Shared by isSafeName, which refuses it, and receiveFile, which ends its temporary files with it.
// Both must use the same text, or a client could name a file that is still arriving.
constexpr const char* kPartEnding = ".part";

// One path segment of our own alphabet: no separators, no dot names, nothing to escape a folder,
// and not the ending of an upload still arriving.
bool isSafeName(const std::string& name) {
    // The first character may not be a dot, which rules out ".." and the temporary upload names;
    // up to 199 more may follow, so a name has 1 to 200 characters. regex_match has to cover the
    // whole name: "cover.jpg" passes, "a/b" and "x.part" do not.
    static const std::regex kSafe("[A-Za-z0-9_\\-][A-Za-z0-9_.\\-]{0,199}");
    return std::regex_match(name, kSafe) && !name.ends_with(kPartEnding);
}

// The entries of a whole-store payload by identity, each as its JSON text, for the counts of what
// changed: overrides and analyses by key, sessions by "id" (or "name"), folders and collections by
// "id", favourites by id. Without `withTexts` the texts stay empty: writing 50,000 analyses out
// again only to count them takes far longer than reading them.
std::map<std::string, std::string> entriesOf(const std::string& dataType, const rapidjson::Value& payload,
                                             bool withTexts = true) {
    std::map<std::string, std::string> out;
    auto textOf = [withTexts](const rapidjson::Value& value) { return withTexts ? rawText(value) : std::string(); };
    if (!payload.IsObject()) {
        return out;
    }
    auto fromObject = [&out, &textOf](const rapidjson::Value& object) {
        if (object.IsObject()) {
            for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
                // emplace keeps the first of two members with the same name, so a repeated key
                // counts once. The length is passed because a JSON name may contain a zero
                // character, which would otherwise cut it short.
                out.emplace(std::string(it->name.GetString(), it->name.GetStringLength()), textOf(it->value));
            }
        }
    };
    auto fromList = [&out, &textOf](const rapidjson::Value& list, const char* idKey, const char* fallback) {
        if (!list.IsArray()) {
            return;
        }
        for (const rapidjson::Value& element : list.GetArray()) {
            if (!element.IsObject()) {
                continue;
            }
            // The fallback is tried when the first key is missing or is not text: a session
            // {"name":"A"} is filed under A. The break keeps an element with both from being
            // entered twice, and one with neither is left out.
            for (const char* key : {idKey, fallback}) {
                if (key && element.HasMember(key) && element[key].IsString()) {
                    out.emplace(element[key].GetString(), textOf(element));
                    break;
                }
            }
        }
    };
    // Gives nullptr for a missing member, which makes the branches below fall through. HasMember
    // needs an object, and the check at the top has assured that.
    auto member = [&payload](const char* key) -> const rapidjson::Value* {
        return payload.HasMember(key) ? &payload[key] : nullptr;
    };
    if (dataType == "override" && member("overrides")) {
        fromObject(*member("overrides"));
    } else if (dataType == "analysis" && member("tracks")) {
        fromObject(*member("tracks"));
    } else if (dataType == "session" && member("sessions")) {
        fromList(*member("sessions"), "id", "name");
    } else if (dataType == "folder" && member("folders")) {
        fromList(*member("folders"), "id", nullptr);
    } else if (dataType == "collection" && member("collections")) {
        fromList(*member("collections"), "id", nullptr);
    } else if (dataType == "favorite" && member("ids") && (*member("ids")).IsArray()) {
        for (const rapidjson::Value& id : (*member("ids")).GetArray()) {
            if (id.IsString()) {
                // A favourite has no content besides its id, so all share one fixed text. They can
                // be added or removed between two payloads but do not come out as modified.
                out.emplace(id.GetString(), "1");
            }
        }
    }
    // A data type without a branch above, or a payload without the member its type expects,
    // arrives here with an empty map and counts as no entries.
    return out;
}

bool isWholeStoreKey(const std::string& key) {
    // The search may match at position 0 alone, so "all_x" is a whole store and "small_x" is not.
    // This prefix, not the data type, decides whether an item is compared and counted by its
    // entries or as a single thing.
    return key.rfind("all_", 0) == 0;
}

// How a part of a payload is compared: every object's members in name order; of a whole store,
// the entries of its lists and the folder ids of its memberships as sets (in the order of their
// texts), and each library entry (the members of "tracks") as it came, those being written by one
// code from one stored text.
enum class ContentPart { plain, wholeStore, rawMembers, setsByKey, set };

template <typename Writer>
void writeContent(Writer& w, const rapidjson::Value& value, ContentPart part) {
    // Writes a normal form recursively, with `part` saying how this one value is treated and the
    // branches choosing the part for its children. A plain {"b":1,"a":2} comes out as
    // {"a":2,"b":1}, while a plain array keeps its order, because there the order is content.
    if (value.IsObject()) {
        // Pointers are sorted instead of the members themselves, so the caller's document stays as
        // it was. They hold good as long as nobody changes the document during the call.
        std::vector<const rapidjson::Value::Member*> members;
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
            members.push_back(&*it);
        }
        std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
            return std::string_view(a->name.GetString(), a->name.GetStringLength()) <
                   std::string_view(b->name.GetString(), b->name.GetStringLength());
        });
        w.StartObject();
        for (const auto* member : members) {
            w.Key(member->name.GetString(), member->name.GetStringLength());
            const rapidjson::Value& child = member->value;
            if (part == ContentPart::rawMembers) {
                // The names of the entries were sorted above, but each entry is copied with its
                // own member order. This spares sorting inside every track of a large library; two
                // entries that differ just in member order count as different.
                child.Accept(w);
            } else if (part == ContentPart::wholeStore) {
                // Reached for the top level of a whole store. For example
                // "track_folders":{"t":["f2","f1"]} goes on as setsByKey and its list then as a
                // set, so it equals the same membership written ["f1","f2"].
                writeContent(w, child,
                             member->name == "tracks"          ? ContentPart::rawMembers
                             : member->name == "track_folders" ? ContentPart::setsByKey
                             : child.IsArray()                 ? ContentPart::set
                                                               : ContentPart::plain);
            } else if (part == ContentPart::setsByKey && child.IsArray()) {
                writeContent(w, child, ContentPart::set);
            } else {
                writeContent(w, child, ContentPart::plain);
            }
        }
        w.EndObject();
    } else if (value.IsArray() && part == ContentPart::set) {
        // Each element is first written in its own normal form and the texts are sorted
        // afterwards, so the result depends on content alone. Duplicates stay: ["a","a"] and ["a"]
        // are different sets here.
        std::vector<std::string> elements;
        for (const rapidjson::Value& element : value.GetArray()) {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> inner(buffer);
            writeContent(inner, element, ContentPart::plain);
            elements.emplace_back(buffer.GetString(), buffer.GetSize());
        }
        std::sort(elements.begin(), elements.end());
        w.StartArray();
        for (const std::string& element : elements) {
            // The text is JSON already and goes in without being quoted again. The type argument
            // serves the writer's own checks and does not alter the output, so one value does for
            // elements of all kinds.
            w.RawValue(element.data(), element.size(), rapidjson::kObjectType);
        }
        w.EndArray();
    } else if (value.IsArray()) {
        w.StartArray();
        for (const rapidjson::Value& element : value.GetArray()) {
            writeContent(w, element, ContentPart::plain);
        }
        w.EndArray();
    } else {
        value.Accept(w);
    }
}

// What a payload holds, whatever order its sender wrote it in: two computers that hold the same
// overrides (or sessions, folders, ...) each write them in their own order, and the same content
// is one version, not a new one each time either of them pushes it.
std::string contentOf(const rapidjson::Value& payload, bool wholeStore) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writeContent(writer, payload, wholeStore ? ContentPart::wholeStore : ContentPart::plain);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Whether a stored payload's text holds what a pushed payload of that item holds.
bool sameContent(const std::string& itemKey, const std::string& stored, const rapidjson::Value& pushed) {
    rapidjson::Document before;
    before.Parse(stored.c_str(), stored.size());
    const bool wholeStore = isWholeStoreKey(itemKey);
    // A stored text that cannot be parsed counts as different. Both sides are rewritten in full
    // for this comparison, so callers compare the raw texts first and come here when those differ.
    return !before.HasParseError() && contentOf(before, wholeStore) == contentOf(pushed, wholeStore);
}

// Only these operations are counted per data type; the desktop shows no others.
bool countsModified(const std::string& dataType) {
    return dataType == "analysis" || dataType == "session" || dataType == "override";
}

// Owns one prepared statement for the length of a scope and finalizes it at the end, also when an
// exception passes through. Parameters are numbered from 1 and columns from 0. The binding methods
// return the statement so that calls can be chained, and failures to prepare or step throw with
// SQLite's message.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(handle); }
    Statement& text(int i, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the argument may be a temporary
        // that is gone before step() runs, as with the summary text that push binds.
        sqlite3_bind_text(handle, i, value.data(), int(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int i, std::int64_t value) {
        sqlite3_bind_int64(handle, i, value);
        return *this;
    }
    bool step() {
        // True means a row is ready to read, false that the statement has finished. An INSERT does
        // its work in this call and returns false, so its callers ignore the result.
        const int rc = sqlite3_step(handle);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(handle)));
        }
        return rc == SQLITE_ROW;
    }
    std::string column(int i) const {
        // The text is asked for before its byte count, because asking may convert the value and
        // the count must be that of the converted text. SQLite reuses the memory at the next step,
        // hence the copy; a NULL column reads as an empty string.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle, i));
        return data ? std::string(data, size_t(sqlite3_column_bytes(handle, i))) : std::string();
    }
    std::int64_t columnInt(int i) const { return sqlite3_column_int64(handle, i); }
};

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before sqlite3_free releases the text it comes from, since the exception needs it
        // afterwards.
        const std::string message = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// Receives one multipart file part into a temporary file and renames it into place only once it
// arrived whole; answers 413 past the cap and 400 without a "file" part.
void receiveFile(const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& reader, const QString& folder, const std::string& name,
                 std::int64_t cap) {
    // The name becomes the end of a path below, so it is checked before anything touches the disk.
    // The upload routes capture with (.+), which lets slashes through to this point.
    if (!isSafeName(name)) {
        fail(response, 400, "invalid name");
        return;
    }
    if (!request.is_multipart_form_data()) {
        fail(response, 400, "a multipart form with a file part is expected");
        return;
    }
    QDir().mkpath(folder);
    const std::string finalPath = (folder + QLatin1Char('/')).toStdString() + name;
    // A name of its own for each upload, even two of the same file at once: a dot name no client
    // can give (see isSafeName). The one that completes last is the one kept.
    std::string partPath = (folder + QLatin1Char('/')).toStdString() + ".upload-XXXXXX" + kPartEnding;
    // Replaces the six X in partPath itself and creates the file under that name. The second
    // argument is the length of what follows the X, 5 for ".part". The descriptor is closed at
    // once because the stream opens the file again by name, and the empty file keeps the name
    // taken meanwhile.
    const int descriptor = mkstemps(partPath.data(), int(std::char_traits<char>::length(kPartEnding)));
    if (descriptor < 0) {
        fail(response, 500, "could not store the file");
        return;
    }
    ::close(descriptor);
    std::ofstream out;
    bool inFile = false;
    bool sawFile = false;
    bool tooLarge = false;
    std::int64_t received = 0;
    const bool completed = reader(
        [&](const httplib::MultipartFormData& part) {
            // Runs at the start of each part of the form and decides where the data that follows
            // belongs. Data of parts with another name is read over and dropped.
            inFile = part.name == "file";
            if (inFile) {
                sawFile = true;
                out.open(partPath, std::ios::binary | std::ios::trunc);
            }
            return true;
        },
        [&](const char* data, size_t length) {
            if (!inFile) {
                return true;
            }
            received += std::int64_t(length);
            // Tested before the write, so the temporary file does not grow past the cap; a file of
            // exactly the cap's size still passes. Returning false makes the reader stop.
            if (received > cap) {
                tooLarge = true;
                return false;
            }
            out.write(data, std::streamsize(length));
            return bool(out);
        });
    // Closing writes out what is still buffered, and an error in that shows in the stream's state.
    // It has to come before the test of `out` below, or a full disk at the very end would go
    // unnoticed.
    out.close();
    // Comes before the test of `completed`: stopping the reader at the cap makes that false as
    // well, and the client would be told 400 instead of 413.
    if (tooLarge) {
        std::remove(partPath.c_str());
        fail(response, 413, "file too large");
        return;
    }
    if (!completed || !sawFile || !out) {
        std::remove(partPath.c_str());
        fail(response, 400, sawFile ? "the upload did not arrive whole" : "no file part");
        return;
    }
    // Both names lie in one folder, so this is a plain rename that replaces an older file of that
    // name in one step. Someone reading the artwork meanwhile gets the old file or the new one,
    // not a mixture.
    if (std::rename(partPath.c_str(), finalPath.c_str()) != 0) {
        std::remove(partPath.c_str());
        fail(response, 500, "could not store the file");
        return;
    }
    answer(response, 200, "{\"status\":\"ok\",\"name\":" + jsonQuoted(name) + "}");
}

} // namespace

// Installs the guard, opens or creates the database, takes up the clock where it stopped and
// registers the routes, without opening a port. Throws when the key is empty or when the folder or
// the database cannot be opened.
BackendServer::BackendServer(const QString& dataDir, QByteArray signingKey, Limits limits)
    : m_dataDir(dataDir), m_key(std::move(signingKey)), m_limits(limits), m_server(std::make_unique<httplib::Server>()) {
    using Route = localhttp::LocalRequestGuard::Route;
    // A negative limit becomes 0. Converted directly, -1 would turn into the largest size there is
    // and lift the cap altogether.
    const auto bytes = [](std::int64_t n) { return std::size_t(std::max<std::int64_t>(n, 0)); };
    // The guard gets a function for the port instead of a number, because the port is not known
    // before bind() has run, and that comes after construction.
    m_guard = std::make_unique<localhttp::LocalRequestGuard>(
        [this] { return m_port; },
        std::vector<Route>{
            {"POST", "/sync/push", bytes(m_limits.pushBytes), true},
            {"POST", "/sync/detected-tracks", bytes(m_limits.jsonBytes), true},
            {"POST", "/previews/check", bytes(m_limits.jsonBytes), true},
            {"POST", "/preview/upload/", bytes(m_limits.previewBytes), false},
            {"POST", "/artwork/upload/", bytes(m_limits.artworkBytes), false},
        },
        [](httplib::Response& response, int status, const std::string& message) { fail(response, status, message); });
    m_guard->install(*m_server);
    // Nothing is read past the largest cap; the guard has answered such a request before.
    m_server->set_payload_max_length(bytes(std::max({m_limits.pushBytes, m_limits.jsonBytes, m_limits.previewBytes,
                                                     m_limits.artworkBytes})) +
                                     (1u << 20));
    if (m_key.isEmpty()) {
        throw std::runtime_error("no signing key");
    }
    if (!QDir().mkpath(dataDir)) {
        throw std::runtime_error("cannot create the data folder");
    }
    const std::string path = (dataDir + QStringLiteral("/backend.sqlite")).toStdString();
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
        throw std::runtime_error("cannot open the database");
    }
    // An item has one row, replaced at each new version; `changes` collects one row of counts for
    // each push that changed something countable; `devices` holds the kind each device last named.
    // IF NOT EXISTS lets the same text run at every start on a database that already has its
    // tables.
    exec(m_db, "PRAGMA journal_mode=WAL;"
               "CREATE TABLE IF NOT EXISTS items (data_type TEXT NOT NULL, item_key TEXT NOT NULL, payload TEXT NOT NULL,"
               " device TEXT NOT NULL, server_us INTEGER NOT NULL, PRIMARY KEY (data_type, item_key));"
               "CREATE TABLE IF NOT EXISTS changes (server_us INTEGER NOT NULL, device TEXT NOT NULL, summary TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS devices (device TEXT PRIMARY KEY, device_type TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS detected (id INTEGER PRIMARY KEY AUTOINCREMENT, server_us INTEGER NOT NULL,"
               " record TEXT NOT NULL);");
    // The clock goes on from the newest time in either table, so a system clock set back between
    // two runs cannot give a new item a version below a stored one. With both tables empty MAX
    // gives NULL, which reads as 0.
    Statement last(m_db, "SELECT MAX(server_us) FROM (SELECT server_us FROM items UNION ALL SELECT server_us FROM changes)");
    if (last.step()) {
        m_lastTick = last.columnInt(0);
    }
    localhttp::applyConnectionLimits(*m_server, m_limits.connections);
    // A connection carries one request and is then closed, so a client that stays idle afterwards
    // does not use up one of the limited connections.
    m_server->set_keep_alive_max_count(1);
    routes();
}

BackendServer::~BackendServer() {
    // The listening thread must have ended before the database is closed, because its handlers use
    // m_db.
    stop();
    sqlite3_close(m_db);
}

int BackendServer::bind(int port) {
    // Port 0 lets the system pick a free one. The library reports a fixed port as true or false,
    // turned here into the port itself or -1, so both cases leave m_port holding the real port or
    // -1.
    m_port = port == 0 ? m_server->bind_to_any_port("127.0.0.1") : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
    return m_port;
}

// Blocks the calling thread until stop() is called from elsewhere, and needs a bind() that
// succeeded.
void BackendServer::listen() { m_server->listen_after_bind(); }

int BackendServer::start(int port) {
    if (bind(port) < 0) {
        return -1;
    }
    m_thread = std::thread([this] { listen(); });
    // Waits until the server really runs. A stop() called right after an earlier return would find
    // it not running, skip the stop and then wait in join() for a thread that goes on listening.
    while (!m_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_port;
}

void BackendServer::stop() {
    // Both tests make a second call harmless, which the destructor relies on after an explicit
    // stop(). When listen() was called directly there is no thread to join.
    if (m_server->is_running()) {
        m_server->stop();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::int64_t BackendServer::tick() {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        m_clockOffset;
    // Every call gives a larger value than the one before, even when the system clock stands still
    // or goes back: after 1000, a clock reading of 990 gives 1001, and a later reading of 1005
    // gives 1005. Versions depend on this, and callers hold m_mutex because the step from old to
    // new value is not atomic.
    m_lastTick = std::max(now, m_lastTick + 1);
    return m_lastTick;
}

std::string BackendServer::isoTime(std::int64_t micros) {
    // QDateTime counts in milliseconds, so it supplies the part down to the second and the
    // microseconds are added by hand: 1500000 gives 1970-01-01T00:00:01.500000Z. Losing digits
    // here would let a returned time fall before the item it stands for.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(micros / 1000, QTimeZone::utc());
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, "%06lld", static_cast<long long>(micros % 1000000));
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + "." + fraction + "Z";
}

std::int64_t BackendServer::parseIsoTime(const std::string& text) {
    // Takes T or a space in the middle, an optional fraction of 1 to 9 digits and an optional
    // zone. Text that does not fit as a whole gives -1.
    static const std::regex kIso(R"((\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:\d{2})?)");
    std::smatch match;
    if (!std::regex_match(text, match, kIso)) {
        return -1;
    }
    // The pattern checks digits, not the calendar: month 13 gets this far and is turned down by
    // the validity test that follows.
    QDateTime time = QDateTime::fromString(QString::fromStdString(match[1].str() + "T" + match[2].str()), Qt::ISODate);
    if (!time.isValid()) {
        return -1;
    }
    const std::string zone = match[4].str();
    if (zone.empty() || zone == "Z") {
        // Changes the zone and leaves the clock reading as it is, so a time without a zone is read
        // as UTC and not in the zone of this machine.
        time.setTimeZone(QTimeZone::utc());
    } else {
        const int sign = zone[0] == '-' ? -1 : 1;
        // The sign applies to hours and minutes together: "-05:30" gives -(5 * 3600 + 30 * 60) =
        // -19800 seconds.
        const int offset = sign * (std::stoi(zone.substr(1, 2)) * 3600 + std::stoi(zone.substr(4, 2)) * 60);
        time.setTimeZone(QTimeZone(offset));
    }
    std::string digits = match[3].str();
    // Brings the fraction to exactly six digits, cutting or padding on the right: "5" becomes
    // 500000 microseconds, "123456789" becomes 123456 and no fraction becomes 0. Without the
    // padding ".5" would mean 5 microseconds.
    digits = digits.substr(0, 6);
    digits.resize(6, '0');
    return time.toSecsSinceEpoch() * 1000000 + std::stoll(digits);
}

bool BackendServer::verified(const httplib::Request& request, httplib::Response& response) const {
    // An HMAC-SHA256 over the body bytes as they came, written as lower-case hex. A sender
    // therefore has to sign the exact text it sends; the same JSON with other spacing has another
    // signature.
    const QByteArray expected =
        QMessageAuthenticationCode::hash(QByteArray::fromStdString(request.body), m_key, QCryptographicHash::Sha256).toHex();
    const std::string given = request.get_header_value("X-Signature");
    // Differences are gathered bit by bit and looked at once, after the loop, so the time taken
    // does not tell how many leading characters were right. A wrong length starts at 1, and since
    // bits are only added, it cannot come back to 0.
    unsigned char difference = given.size() == size_t(expected.size()) ? 0 : 1;
    for (size_t i = 0; i < size_t(expected.size()); ++i) {
        difference |= static_cast<unsigned char>(expected[qsizetype(i)] ^ (i < given.size() ? given[i] : 0));
    }
    if (difference != 0) {
        fail(response, 401, "invalid signature");
        return false;
    }
    return true;
}

void BackendServer::routes() {
    httplib::Server& server = *m_server;
    // Wraps a handler so that a body over the route's cap is answered 413 before the handler runs,
    // and an exception becomes a 500 with its message as JSON. The handlers count on this: a
    // failing Statement simply throws.
    auto guarded = [this](auto handler) {
        return [this, handler](const httplib::Request& request, httplib::Response& response) {
            if (m_guard->overCap(request)) {
                fail(response, 413, "the body is larger than this route accepts");
                return;
            }
            try {
                handler(request, response);
            } catch (const std::exception& e) {
                fail(response, 500, e.what());
            }
        };
    };
    // The captured end of the path is the asking device's id, which pending reads from
    // request.matches[1] to leave out that device's own changes.
    server.Get(R"(/sync/pending/(.+))", guarded([this](const auto& q, auto& r) { pending(q, r); }));
    server.Get(R"(/sync/pull/(.+))", guarded([this](const auto& q, auto& r) { pull(q, r); }));
    server.Post("/sync/push", guarded([this](const auto& q, auto& r) { push(q, r); }));
    server.Get(R"(/sync/detected-tracks/(.+))", guarded([this](const auto& q, auto& r) { detectedTracks(q, r); }));
    server.Post("/sync/detected-tracks", guarded([this](const auto& q, auto& r) { addDetectedTracks(q, r); }));
    server.Post("/sync/detected-tracks/removed",
                guarded([this](const auto& q, auto& r) { detectedTracksRemoved(q, r); }));

    server.Post("/previews/check", guarded([this](const httplib::Request& request, httplib::Response& response) {
        rapidjson::Document body;
        if (!localhttp::parseBoundedJson(body, request.body) || !body.IsObject() || !body.HasMember("track_ids") ||
            !body["track_ids"].IsArray()) {
            fail(response, 400, "a JSON object with \"track_ids\" is expected");
            return;
        }
        std::string available = "[";
        bool first = true;
        for (const rapidjson::Value& id : body["track_ids"].GetArray()) {
            // An id that is not text or could not be a file name is passed over instead of failing
            // the whole request, since the upload route would not have stored a file for it. The
            // answer keeps the order of the question.
            if (!id.IsString() || !isSafeName(id.GetString())) {
                continue;
            }
            if (QFileInfo((m_dataDir + QStringLiteral("/previews/")) + QString::fromUtf8(id.GetString())).isFile()) {
                if (!first) {
                    available += ',';
                }
                available += jsonQuoted(id.GetString());
                first = false;
            }
        }
        answer(response, 200, "{\"available\":" + available + "]}");
    }));
    // Taking a ContentReader lets the body go to the disk piece by piece instead of being gathered
    // in memory first. The cap is therefore applied while the data arrives, in receiveFile.
    server.Post(R"(/preview/upload/(.+))", [this](const httplib::Request& request, httplib::Response& response,
                                                   const httplib::ContentReader& reader) {
        receiveFile(request, response, reader, m_dataDir + QStringLiteral("/previews"), request.matches[1].str(),
                    m_limits.previewBytes);
    });
    server.Post(R"(/artwork/upload/(.+))", [this](const httplib::Request& request, httplib::Response& response,
                                                   const httplib::ContentReader& reader) {
        receiveFile(request, response, reader, m_dataDir + QStringLiteral("/artwork"), request.matches[1].str(),
                    m_limits.artworkBytes);
    });
    // GET serves the image; a HEAD request is answered with the same status and no body.
    server.Get(R"(/artwork/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1].str();
        // The route's (.+) also matches slashes, so the name is checked here, by the same rule as
        // at upload, before it becomes a path.
        if (!isSafeName(name)) {
            fail(response, 400, "invalid name");
            return;
        }
        QFile file((m_dataDir + QStringLiteral("/artwork/")) + QString::fromStdString(name));
        if (!file.open(QIODevice::ReadOnly)) {
            fail(response, 404, "not found");
            return;
        }
        const QByteArray bytes = file.readAll();
        response.status = 200;
        response.set_content(bytes.toStdString(), "image/jpeg");
    });
}

// The "since" query as server time; -1 when absent; nullopt (answered 400) when unreadable.
std::optional<std::int64_t> BackendServer::sinceOf(const httplib::Request& request, httplib::Response& response) {
    if (!request.has_param("since")) {
        return -1;
    }
    const std::int64_t since = parseIsoTime(request.get_param_value("since"));
    // parseIsoTime reports unreadable text as -1, the same value that stands for an absent "since"
    // here. Without this test a mistyped time would be taken for a device that has never synced.
    if (since < 0) {
        fail(response, 400, "invalid since");
        return std::nullopt;
    }
    return since;
}

// Tells a device how much waits for it without sending any of it. Without "since" it counts the
// entries now stored, under names such as "session_initial"; with "since" it adds up the summaries
// that pushes left in `changes`, under names such as "session_added".
void BackendServer::pending(const httplib::Request& request, httplib::Response& response) {
    if (!verified(request, response)) {
        return;
    }
    const std::optional<std::int64_t> since = sinceOf(request, response);
    if (!since) {
        return;
    }
    OrderedCounts summary;
    std::set<std::string> senders; // the devices whose changes wait
    // What the asking device pushed itself is no news to it, also when the reply to its push was
    // lost on the way: it holds what it sent. (Installations share an id only when their data
    // folder was copied before ids were bound to their folder; their pull still brings each the
    // other's pushes.)
    const std::string asking = request.matches[1].str();
    std::lock_guard lock(m_mutex);
    if (*since < 0) {
        // Never synced: everything kept waits for it.
        Statement items(m_db, "SELECT data_type, item_key, server_us, device FROM items WHERE device <> ?"
                              " ORDER BY server_us");
        items.text(1, asking);
        while (items.step()) {
            const std::string dataType = items.column(0);
            const std::string itemKey = items.column(1);
            senders.insert(items.column(3));
            // An item with a key of its own counts as one. A whole store is a single row holding
            // many entries, and those are what gets counted.
            if (!isWholeStoreKey(itemKey)) {
                summary.add(dataType + "_initial", 1);
                continue;
            }
            const std::int64_t version = items.columnInt(2);
            const auto known = m_entryCounts.find({dataType, itemKey});
            // A remembered count holds for exactly one version, so a store replaced since then is
            // counted anew. A match saves reading and parsing a payload that can be very large.
            if (known != m_entryCounts.end() && known->second.first == version) {
                summary.add(dataType + "_initial", known->second.second);
                continue;
            }
            Statement stored(m_db, "SELECT payload FROM items WHERE data_type = ? AND item_key = ?");
            stored.text(1, dataType).text(2, itemKey);
            rapidjson::Document payload;
            if (stored.step()) {
                payload.Parse(stored.column(0).c_str());
            }
            // The texts are left out because the number of entries is all that is wanted. The
            // count is then remembered with the version read in the outer query; both belong
            // together because the mutex is held throughout.
            const auto count = std::int64_t(entriesOf(dataType, payload, false).size());
            m_entryCounts[{dataType, itemKey}] = {version, count};
            summary.add(dataType + "_initial", count);
        }
    } else {
        Statement changes(m_db, "SELECT summary, device FROM changes WHERE server_us > ? AND device <> ?"
                                " ORDER BY server_us");
        changes.integer(1, *since).text(2, asking);
        while (changes.step()) {
            rapidjson::Document counts;
            // Each row is the JSON object a push wrote from its counts. Rows add up by name:
            // {"session_added":2} and {"session_added":1} give 3.
            counts.Parse(changes.column(0).c_str());
            if (!counts.IsObject()) {
                continue;
            }
            senders.insert(changes.column(1));
            const rapidjson::Value& countsObject = counts;
            for (auto it = countsObject.MemberBegin(); it != countsObject.MemberEnd(); ++it) {
                if (it->value.IsInt64()) {
                    summary.add(it->name.GetString(), it->value.GetInt64());
                }
            }
        }
    }
    // The kinds of device the waiting changes came from, each once, in name order.
    std::set<std::string> kinds;
    // A device that did not name its kind has no row here; its changes are counted in the summary,
    // but "from" does not mention it. Two phones both known as "mobile" appear as one.
    for (const std::string& sender : senders) {
        Statement kind(m_db, "SELECT device_type FROM devices WHERE device = ?");
        kind.text(1, sender);
        if (kind.step()) {
            kinds.insert(kind.column(0));
        }
    }
    std::string from;
    for (const std::string& kind : kinds) {
        if (!from.empty()) {
            from += ',';
        }
        from += jsonQuoted(kind);
    }
    answer(response, 200,
           "{\"summary\":" + summary.json() + ",\"total\":" + std::to_string(summary.total()) + ",\"from\":[" +
               from + "]}");
}

void BackendServer::pull(const httplib::Request& request, httplib::Response& response) {
    if (!verified(request, response)) {
        return;
    }
    const std::optional<std::int64_t> since = sinceOf(request, response);
    if (!since) {
        return;
    }
    std::lock_guard lock(m_mutex);
    // Every item newer than what the device merged last, its own pushes too: the versions listed
    // below count them all, and a device that were not given one of them would take its version
    // as merged and overwrite it unseen. Two installations with one id (a copied data folder) are
    // told of each other's pushes so; a device's own push it already holds is skipped by the
    // device asking from the time of that push on.
    Statement items(m_db, "SELECT data_type, item_key, payload, server_us FROM items WHERE server_us > ?"
                          " ORDER BY server_us");
    // An absent "since" arrives as -1, which lies below all server times, so the same query then
    // gives everything stored.
    items.integer(1, *since);
    std::string changes;
    int count = 0;
    while (items.step()) {
        if (count > 0) {
            changes += ',';
        }
        // The payload is JSON already and goes in as stored; the other texts are quoted.
        // "updated_at" and "version" are the same server time, once as text and once as a number.
        changes += "{\"data_type\":" + jsonQuoted(items.column(0)) + ",\"item_key\":" + jsonQuoted(items.column(1)) +
                   ",\"payload\":" + items.column(2) + ",\"deleted\":false,\"updated_at\":" +
                   jsonQuoted(isoTime(items.columnInt(3))) + ",\"version\":" + std::to_string(items.columnInt(3)) + "}";
        ++count;
    }
    // Taken under the same lock as the query, so it is later than every item listed and earlier
    // than any pushed afterwards. With 150 returned here, the next version is at least 151, and a
    // pull since 150 neither repeats these items nor misses new ones.
    const std::int64_t now = tick();
    answer(response, 200,
           "{\"changes\":[" + changes + "],\"timestamp\":" + jsonQuoted(isoTime(now)) + ",\"total\":" + std::to_string(count) +
               ",\"versions\":" + versionsJson() + "}");
}

// Every stored item's version (the server time it was taken at), all devices' alike: what a
// client merged against when it pushes next.
std::string BackendServer::versionsJson() {
    // Takes no lock itself, because pull and push call it with m_mutex held. That way the list
    // matches the items sent or written in the same reply.
    Statement all(m_db, "SELECT data_type, item_key, server_us FROM items ORDER BY data_type, item_key");
    std::string out = "[";
    bool first = true;
    while (all.step()) {
        out += std::string(first ? "" : ",") + "{\"data_type\":" + jsonQuoted(all.column(0)) +
               ",\"item_key\":" + jsonQuoted(all.column(1)) + ",\"version\":" + std::to_string(all.columnInt(2)) + "}";
        first = false;
    }
    return out + "]";
}

// The stored version of an item, 0 when none is stored.
std::int64_t BackendServer::versionOf(const std::string& dataType, const std::string& itemKey) {
    Statement stored(m_db, "SELECT server_us FROM items WHERE data_type = ? AND item_key = ?");
    stored.text(1, dataType).text(2, itemKey);
    // Real versions are above 0, so a device that pushes a new item can name base version 0: it
    // matches as long as nobody else has stored that item.
    return stored.step() ? stored.columnInt(0) : 0;
}

// Goes through the changes twice under one lock: first just looking for conflicts, then writing in
// one transaction. The items of a push are thus stored together or not at all. Elements without a
// type, a key or a payload are passed over both times.
void BackendServer::push(const httplib::Request& request, httplib::Response& response) {
    if (!verified(request, response)) {
        return;
    }
    rapidjson::Document body;
    if (!localhttp::parseBoundedJson(body, request.body) || !body.IsObject() || !body.HasMember("device_id") ||
        !body["device_id"].IsString() || !body.HasMember("changes") || !body["changes"].IsArray()) {
        fail(response, 400, "a push envelope is expected");
        return;
    }
    const std::string device = body["device_id"].GetString();
    // Held from the check to the commit. If it were released in between, another push could store
    // a newer version after the check and be overwritten unseen.
    std::lock_guard lock(m_mutex);
    // What kind of device pushes ("desktop", "mobile"): the pending check tells whose changes wait.
    if (body.HasMember("device_type") && body["device_type"].IsString()) {
        // Lies outside the transaction below, so the kind of device is remembered even when the
        // push is then refused.
        Statement kind(m_db, "INSERT OR REPLACE INTO devices (device, device_type) VALUES (?, ?)");
        kind.text(1, device).text(2, body["device_type"].GetString());
        kind.step();
    }
    // A change that names the version it was merged against is refused, with the whole push,
    // when the item moved on since: the device pulls, merges and pushes again instead of
    // overwriting what it has not seen. A payload equal to the stored one loses nothing.
    std::string conflicts;
    for (const rapidjson::Value& change : body["changes"].GetArray()) {
        // A change that names no base version is not compared with what is stored; the second pass
        // simply writes it.
        if (!change.IsObject() || !change.HasMember("base_version") || !change.HasMember("data_type") ||
            !change["data_type"].IsString() || !change.HasMember("item_key") || !change["item_key"].IsString() ||
            !change.HasMember("payload")) {
            continue;
        }
        const std::string dataType = change["data_type"].GetString();
        const std::string itemKey = change["item_key"].GetString();
        const rapidjson::Value& base = change["base_version"];
        const std::int64_t current = versionOf(dataType, itemKey);
        // With base 100 and stored version 100 the device has seen the latest state. With 120
        // stored, or a base that is no integer, the contents decide.
        if (base.IsInt64() && base.GetInt64() == current) {
            continue;
        }
        Statement stored(m_db, "SELECT payload FROM items WHERE data_type = ? AND item_key = ?");
        stored.text(1, dataType).text(2, itemKey);
        // The texts are compared first because that is cheap; the full comparison runs when they
        // differ. If nothing is stored although the device names a version, that is a conflict
        // too, reported with version 0.
        if (stored.step() && (stored.column(0) == rawText(change["payload"]) ||
                              sameContent(itemKey, stored.column(0), change["payload"]))) {
            continue;
        }
        conflicts += std::string(conflicts.empty() ? "" : ",") + "{\"data_type\":" + jsonQuoted(dataType) +
                     ",\"item_key\":" + jsonQuoted(itemKey) + ",\"version\":" + std::to_string(current) + "}";
    }
    if (!conflicts.empty()) {
        // Lists all conflicting items at once, so the device can merge them in one round instead
        // of finding one more with each attempt.
        answer(response, 409, "{\"error\":\"stale base version\",\"conflicts\":[" + conflicts + "],\"timestamp\":" +
                                  jsonQuoted(isoTime(tick())) + "}");
        return;
    }
    exec(m_db, "BEGIN");
    int synced = 0;
    int skipped = 0;
    OrderedCounts counts;
    // The entry counts of the whole stores written, known once the write is committed.
    struct WholeCount {
        std::string dataType;
        std::string itemKey;
        std::int64_t entries = 0;
        // Stays -1 until the item has been written, which is how the code after the store tells
        // the entry that still waits for its version.
        std::int64_t version = -1;
    };
    std::vector<WholeCount> wholeCounts;
    try {
        for (const rapidjson::Value& change : body["changes"].GetArray()) {
            if (!change.IsObject() || !change.HasMember("data_type") || !change["data_type"].IsString() ||
                !change.HasMember("item_key") || !change["item_key"].IsString() || !change.HasMember("payload")) {
                continue;
            }
            const std::string dataType = change["data_type"].GetString();
            const std::string itemKey = change["item_key"].GetString();
            const std::string payload = rawText(change["payload"]);
            // Read again inside the transaction, so when a push names the same item twice, the
            // second change is compared with the first and not with the state before the push.
            Statement previous(m_db, "SELECT payload FROM items WHERE data_type = ? AND item_key = ?");
            previous.text(1, dataType).text(2, itemKey);
            std::optional<std::string> old;
            if (previous.step()) {
                old = previous.column(0);
            }
            // The row is left alone and keeps its version and its device, so the other devices are
            // not told of news that is none.
            if (old && (*old == payload || sameContent(itemKey, *old, change["payload"]))) {
                ++skipped;
                continue;
            }
            if (isWholeStoreKey(itemKey)) {
                rapidjson::Document before;
                std::map<std::string, std::string> oldEntries;
                // Without an old payload the map stays empty, and all entries of the new one count
                // as added.
                if (old) {
                    before.Parse(old->c_str());
                    oldEntries = entriesOf(dataType, before);
                }
                const auto newEntries = entriesOf(dataType, change["payload"]);
                wholeCounts.push_back({dataType, itemKey, std::int64_t(newEntries.size())});
                // Example: from {a:1, b:2, c:3} to {a:1, b:5, d:4}, d is added, b is modified and
                // c is removed, one each. Entries are compared by their JSON texts.
                std::int64_t added = 0, removed = 0, modified = 0;
                for (const auto& [key, text] : newEntries) {
                    const auto found = oldEntries.find(key);
                    if (found == oldEntries.end()) {
                        ++added;
                    } else if (found->second != text) {
                        ++modified;
                    }
                }
                for (const auto& [key, text] : oldEntries) {
                    removed += newEntries.count(key) ? 0 : 1;
                }
                counts.add(dataType + "_added", added);
                counts.add(dataType + "_removed", removed);
                if (countsModified(dataType)) {
                    counts.add(dataType + "_modified", modified);
                }
            } else {
                counts.add(dataType + (old ? "_modified" : "_added"), 1);
            }
            Statement store(m_db, "INSERT OR REPLACE INTO items (data_type, item_key, payload, device, server_us)"
                                  " VALUES (?, ?, ?, ?, ?)");
            // Each item gets a tick of its own, so versions rise in the order of the changes in
            // the push, and a pull, sorted by version, sends them in that order.
            const std::int64_t version = tick();
            store.text(1, dataType).text(2, itemKey).text(3, payload).text(4, device).integer(5, version);
            store.step();
            // The last entry may belong to an earlier change, since items with keys of their own
            // add none. Type, key and the unset version together make sure that this write's
            // version goes to the entry made for it.
            if (!wholeCounts.empty() && wholeCounts.back().version < 0 && wholeCounts.back().itemKey == itemKey &&
                wholeCounts.back().dataType == dataType) {
                wholeCounts.back().version = version;
            }
            ++synced;
        }
        // A push whose changes were all skipped leaves no row, so pending has nothing to report
        // from it. Otherwise all its counts share one row and one time, taken after those of the
        // items.
        if (!counts.empty()) {
            Statement record(m_db, "INSERT INTO changes (server_us, device, summary) VALUES (?, ?, ?)");
            record.integer(1, tick()).text(2, device).text(3, counts.json());
            record.step();
        }
        exec(m_db, "COMMIT");
    } catch (...) {
        // Takes back all items of this push, after which the exception goes on to the wrapper in
        // routes() and becomes a 500. The clock is not turned back, so the times used are simply
        // left out.
        exec(m_db, "ROLLBACK");
        throw;
    }
    // Waits for the commit, because a count kept from a write that was rolled back would describe
    // a store that does not exist. If a store came twice in the push, the later entry replaces the
    // earlier.
    for (const WholeCount& whole : wholeCounts) {
        m_entryCounts[{whole.dataType, whole.itemKey}] = {whole.version, whole.entries};
    }
    answer(response, 200, "{\"status\":\"ok\",\"synced\":" + std::to_string(synced) + ",\"skipped\":" +
                              std::to_string(skipped) + ",\"versions\":" + versionsJson() + ",\"timestamp\":" +
                              jsonQuoted(isoTime(tick())) + "}");
}

void BackendServer::detectedTracks(const httplib::Request& request, httplib::Response& response) {
    if (!verified(request, response)) {
        return;
    }
    int limit = 200;
    if (request.has_param("limit")) {
        try {
            // 5000 becomes 1000 and -3 becomes 0; SQLite would take a negative LIMIT as no limit
            // at all. Text that is not a number, or too large for an int, makes stoi throw and is
            // answered 400.
            limit = std::clamp(std::stoi(request.get_param_value("limit")), 0, 1000);
        } catch (const std::exception&) {
            fail(response, 400, "invalid limit");
            return;
        }
    }
    std::lock_guard lock(m_mutex);
    Statement records(m_db,
                      "SELECT record, server_us FROM detected ORDER BY server_us DESC, id DESC LIMIT ?");
    records.integer(1, limit);
    std::string tracks;
    std::string received;
    while (records.step()) {
        // Both lists grow by one in each round, so the time at a given place belongs to the record
        // at the same place. Testing one of them is enough, because a record is the text of an
        // object and has at least the two characters of {}.
        if (!tracks.empty()) {
            tracks += ',';
            received += ',';
        }
        tracks += records.column(0);
        received += jsonQuoted(isoTime(records.columnInt(1)));
    }
    // When each record came, on this server's clock, beside the records as the phone sent them: a
    // device deletes what came up to a time of this clock, whatever the phone's clock dated it.
    answer(response, 200,
           "{\"tracks\":[" + tracks + "],\"received_at\":[" + received +
               "],\"timestamp\":" + jsonQuoted(isoTime(tick())) + "}");
}

bool BackendServer::verifiedObject(const httplib::Request& request, httplib::Response& response,
                                   rapidjson::Document& body) const {
    // The signature covers the raw body, so it is checked before any parsing. When this returns
    // false the reply has already been written, and the caller must return without touching it.
    if (!verified(request, response)) {
        return false;
    }
    if (!localhttp::parseBoundedJson(body, request.body) || !body.IsObject()) {
        fail(response, 400, "a JSON object is expected");
        return false;
    }
    return true;
}

void BackendServer::addDetectedTracks(const httplib::Request& request, httplib::Response& response) {
    rapidjson::Document body;
    if (!verifiedObject(request, response, body)) {
        return;
    }
    std::vector<std::string> records;
    // A "tracks" list gives one record for each object in it, and other elements are dropped:
    // {"tracks":[{"a":1},5]} adds one. An empty list adds none, while a body without such a list
    // is itself the one record.
    if (body.HasMember("tracks") && body["tracks"].IsArray()) {
        for (const rapidjson::Value& track : body["tracks"].GetArray()) {
            if (track.IsObject()) {
                records.push_back(rawText(track));
            }
        }
    } else {
        records.push_back(rawText(body));
    }
    std::lock_guard lock(m_mutex);
    for (const std::string& record : records) {
        Statement insert(m_db, "INSERT INTO detected (server_us, record) VALUES (?, ?)");
        // Each record gets its own tick, so those of one request keep their order and can be told
        // apart by time.
        insert.integer(1, tick()).text(2, record);
        insert.step();
    }
    answer(response, 200, "{\"added\":" + std::to_string(records.size()) + "}");
}

// A device removed detections: it is told when that happened on this clock, the clock that dated
// every record. What came up to then stays removed there, what comes later reaches it, whatever
// the phone's clock and however long the answer takes to travel.
void BackendServer::detectedTracksRemoved(const httplib::Request& request, httplib::Response& response) {
    rapidjson::Document body;
    if (!verifiedObject(request, response, body)) {
        return;
    }
    // No row is changed here; the lock is for tick(). A record arriving at the same moment gets
    // its time either before this one or after it, so the device can tell on which side it falls.
    std::lock_guard lock(m_mutex);
    answer(response, 200, "{\"removed_at\":" + jsonQuoted(isoTime(tick())) + "}");
}

} // namespace mirevo::backend
