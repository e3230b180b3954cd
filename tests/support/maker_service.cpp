// The loopback stand-in service that the test run started: addresses, per-test routes and faults, journal.
#include <winsock2.h>
#include <windows.h>

#include "support/maker_service.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "support/test_support.h"
#include "utility/ustring.h"

namespace qxtest {

namespace {

std::string environment(const char* name) {
    char value[2048] = {};
    DWORD n = ::GetEnvironmentVariableA(name, value, sizeof(value));
    // A value too long for the buffer makes the call return the size it needs, so it reads as
    // empty, just like an unset variable.
    return n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
}

// Where an answer with these first bytes ends: after its header and Content-Length bytes; npos while
// the header is incomplete or names no length.
size_t answerEnd(const std::string& answer) {
    const size_t header = answer.find("\r\n\r\n");
    if (header == std::string::npos) return std::string::npos;
    const std::string head = utility::toLower(answer.substr(0, header));
    // The line break in front ties the match to the start of a header line, so "x-content-length:"
    // is not taken for it. The 17 skipped below is the length of this search text.
    const size_t field = head.find("\r\ncontent-length:");
    if (field == std::string::npos) return std::string::npos;
    const unsigned long long length = std::strtoull(head.c_str() + field + 17, nullptr, 10);
    // The 4 is the blank line's "\r\n\r\n": with the header ending at 60 and a length of 2, the
    // answer ends at 66.
    return header + 4 + static_cast<size_t>(length);
}

// One request on a connection of its own.
bool postToService(int port, const std::string& path, const std::string& body, int& status) {
    static std::once_flag winsock;
    std::call_once(winsock, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    // Limits each single receive, not the whole exchange.
    DWORD timeoutMs = 10000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof(timeoutMs));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
    // A send may take only part of the request, so the rest is offered again. A failure clears ok,
    // which also skips the reading below but still closes the socket.
    for (size_t sent = 0; ok && sent < request.size();) {
        int n = ::send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
        ok = n > 0;
        if (ok) sent += static_cast<size_t>(n);
    }
    // The answer ends where its Content-Length says, not when the service gets round to closing.
    std::string answer;
    size_t end = std::string::npos;
    char buffer[65536];
    while (ok && (end == std::string::npos || answer.size() < end)) {
        const int n = ::recv(s, buffer, sizeof(buffer), 0);
        // Closed, failed and timed out all end the reading here; the size check at the end decides
        // whether the answer was complete.
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
        // Searched in all that has come so far, since the header may be split over several
        // receives.
        if (end == std::string::npos) end = answerEnd(answer);
    }
    ::closesocket(s);
    status = 0;
    return ok && end != std::string::npos && answer.size() >= end &&
           std::sscanf(answer.c_str(), "HTTP/%*s %d", &status) == 1;
}

}  // namespace

// Names match in any case, and a repeated header gives all its values in the order received; an
// absent one gives an empty list.
std::vector<std::string> ServiceRequest::header(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& h : headers) {
        if (utility::toLower(h.first) == utility::toLower(name)) values.push_back(h.second);
    }
    return values;
}

MakerService& MakerService::instance() {
    static MakerService service;
    return service;
}

// Nothing is thrown on failure: each early return leaves the reason in m_why, and m_ok is set only
// after every value has been read.
MakerService::MakerService() {
    const std::string ready = environment(kServiceReadyVariable);
    if (ready.empty()) {
        m_why = std::string(kServiceReadyVariable) + " is not set: run the tests through scripts/test.sh, which "
                "starts the stand-in service";
        return;
    }
    const std::string text = readFile(utility::multiByteToWide(ready.c_str(), -1, CP_ACP));
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("http_port") || !doc.HasMember("https_port") ||
        !doc.HasMember("ca_cert") || !doc.HasMember("journal") || !doc["journal"].IsString()) {
        m_why = "the service's ready file " + ready + " is missing or incomplete";
        return;
    }
    m_httpPort = doc["http_port"].GetInt();
    m_httpsPort = doc["https_port"].GetInt();
    m_caCertPath = hostPath(doc["ca_cert"].GetString());
    m_journalPath = hostPath(doc["journal"].GetString());
    m_ok = true;
}

std::string MakerService::httpUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_httpPort) + path;
}

std::string MakerService::httpsUrl(const std::string& path) const {
    return "https://localhost:" + std::to_string(m_httpsPort) + path;
}

std::string MakerService::httpsAddressUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_httpsPort) + path;
}

std::string MakerService::caCertPem() const { return readFile(m_caCertPath); }

std::string MakerService::testSpace() {
    // Atomic, so calls from several threads still get different numbers: the first path ends in
    // "_0", the next in "_1".
    static std::atomic<unsigned> counter{0};
    return "/qxtest/" + processTag() + "_" + std::to_string(counter++);
}

std::string MakerService::uniquePath(const std::string& name) { return testSpace() + "/" + name; }

// The key is quoted and escaped here, but valueJson goes in as it stands and must already be valid
// JSON. A reply with a status other than 200 counts as failure.
bool MakerService::control(const std::string& table, const std::string& key, const std::string& valueJson) {
    int status = 0;
    return postToService(m_httpPort, "/__control/" + table, "{" + jsonString(key) + ":" + valueJson + "}", status) &&
           status == 200;
}

bool MakerService::scopedControl(const std::string& table, const std::string& key, const std::string& valueJson) {
    const auto entry = std::make_pair(table, key);
    // Held during the post as well, so no scope can end between the service taking the value and
    // the key being noted.
    std::lock_guard<std::mutex> lock(m_scopesLock);
    if (m_scopes.empty()) {
        ADD_FAILURE() << table << " " << key << ": set outside a ServiceScope, it would stay for the whole run";
        return false;
    }
    if (!control(table, key, valueJson)) return false;
    if (valueJson == "null") {
        // The entry is gone from the service, so no scope has to remove it later, whichever one
        // had set it.
        for (ServiceScope* scope : m_scopes) scope->m_keys.erase(entry);
    } else {
        m_scopes.back()->m_keys.insert(entry);
    }
    return true;
}

bool MakerService::setRoute(const std::string& key, const std::string& valueJson) {
    return scopedControl("routes", key, valueJson);
}

bool MakerService::setFault(const std::string& key, const std::string& valueJson) {
    return scopedControl("faults", key, valueJson);
}

ServiceScope::ServiceScope(MakerService& service) : m_service(service) {
    std::lock_guard<std::mutex> lock(m_service.m_scopesLock);
    m_service.m_scopes.push_back(this);
}

// Removes entries and does not bring back earlier values: if an outer scope set the same key, its
// value is gone too once the inner scope ends.
ServiceScope::~ServiceScope() {
    std::lock_guard<std::mutex> lock(m_service.m_scopesLock);
    // Calls control directly, because scopedControl would take the lock already held here and
    // erase from the set being walked.
    for (const auto& entry : m_keys) m_service.control(entry.first, entry.second, "null");
    auto& scopes = m_service.m_scopes;
    // Found by address and not popped from the end, so scopes may end in any order.
    scopes.erase(std::find(scopes.begin(), scopes.end(), this));
}

std::vector<ServiceRequest> MakerService::requests(const std::string& path) const {
    std::vector<ServiceRequest> found;
    const std::string journal = readFile(m_journalPath);
    // With its quotes, "/a/b" does not match inside "/a/bc". The filter relies on the journal
    // escaping paths the same way as jsonString.
    const std::string quotedPath = jsonString(path);
    size_t start = 0;
    while (start < journal.size()) {
        size_t end = journal.find('\n', start);
        // The last line may lack its line feed. If it is only half written it fails to parse and
        // is skipped, and a later call can pick it up.
        if (end == std::string::npos) end = journal.size();
        const std::string line = journal.substr(start, end - start);
        start = end + 1;
        // Most lines belong to other tests: only those that mention the path are parsed.
        if (line.find(quotedPath) == std::string::npos) continue;
        rapidjson::Document doc;
        doc.Parse(line.c_str(), line.size());
        // The quoted path may also stand in another member, so the parsed path decides.
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("path") || path != doc["path"].GetString()) {
            continue;
        }
        ServiceRequest request;
        request.scheme = doc["scheme"].GetString();
        request.method = doc["method"].GetString();
        request.path = doc["path"].GetString();
        request.clientPort = doc["client_port"].GetInt64();
        request.sequence = doc["seq"].GetInt64();
        for (const auto& header : doc["headers"].GetArray()) {
            request.headers.emplace_back(header[0].GetString(), header[1].GetString());
        }
        // Built with the length, so that zero bytes in the body do not cut it short.
        const std::string body(doc["body"].GetString(), doc["body"].GetStringLength());
        const bool base64 = doc.HasMember("body_encoding") && std::string(doc["body_encoding"].GetString()) == "base64";
        request.body = base64 ? utility::base64Decode(body) : body;
        found.push_back(std::move(request));
    }
    return found;
}

// Looks before it checks the time, so even a timeout of 0 reads the journal once. More requests
// than count also satisfy it.
bool MakerService::waitForRequests(const std::string& path, size_t count, DWORD timeoutMs) const {
    const DWORD start = ::GetTickCount();
    for (;;) {
        if (requests(path).size() >= count) return true;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(25);
    }
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Base64 lets the body hold any bytes. The text of extraMembers follows the status directly, so it
// must be empty or begin with a comma.
std::string bytesRoute(const std::string& body, int status, const std::string& extraMembers) {
    return "{\"body_base64\":" + jsonString(utility::base64Encode(body)) + ",\"status\":" + std::to_string(status) +
           extraMembers + "}";
}

}  // namespace qxtest
