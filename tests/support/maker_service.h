// The loopback stand-in service that the test run started: addresses, per-test routes and faults, journal.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qxtest {

// Environment variable naming the service's ready file (a Windows path), set by scripts/test.sh.
constexpr char kServiceReadyVariable[] = "QX_TEST_SERVICE_READY";

struct ServiceRequest {
    std::string scheme;
    std::string method;
    std::string path;  // with the query
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;  // decoded bytes
    long long clientPort = 0;
    long long sequence = 0;  // the journal's running number: the order over all paths
    // Values of every header of that name (case ignored), in order.
    std::vector<std::string> header(const std::string& name) const;
};

class ServiceScope;

class MakerService {
public:
    // The run's service; ok() is false, with why(), when none is configured or it cannot be read.
    static MakerService& instance();

    bool ok() const { return m_ok; }
    const std::string& why() const { return m_why; }

    std::string httpUrl(const std::string& path) const;
    // By name: the server certificate names localhost as a DNS name, which both TLS stacks match.
    std::string httpsUrl(const std::string& path) const;
    // By address: a name the certificate carries only as an IP address.
    std::string httpsAddressUrl(const std::string& path) const;
    // The test root CA, as a Windows path and as PEM text.
    const std::wstring& caCertPath() const { return m_caCertPath; }
    std::string caCertPem() const;

    // A path that no other test, in this or any other process of the run, uses.
    static std::string uniquePath(const std::string& name);
    // A space of the service that no other test uses ("/qxtest/<pid>_<n>"), where the fixed paths of the
    // maker's services answer as at the root: a service base ending in it steers them for this test alone.
    static std::string testSpace();

    // Sets one key of the control tables; value is a JSON object text, or "null" to remove the key.
    // A key is set only while a ServiceScope lives, which takes it away again when it ends; without
    // one this fails.
    bool setRoute(const std::string& key, const std::string& valueJson);
    bool setFault(const std::string& key, const std::string& valueJson);
    // Journaled requests whose path (with query) is exactly this one, oldest first.
    std::vector<ServiceRequest> requests(const std::string& path) const;
    // Waits until the journal has at least count requests for the path (a request is journaled before
    // the service answers or stalls); false when the time is up.
    bool waitForRequests(const std::string& path, size_t count, DWORD timeoutMs = 10000) const;

private:
    friend class ServiceScope;
    MakerService();
    bool control(const std::string& table, const std::string& key, const std::string& valueJson);
    bool scopedControl(const std::string& table, const std::string& key, const std::string& valueJson);

    std::mutex m_scopesLock;
    std::vector<ServiceScope*> m_scopes;  // innermost last

    bool m_ok = false;
    std::string m_why;
    int m_httpPort = 0;
    int m_httpsPort = 0;
    std::wstring m_caCertPath;
    std::wstring m_journalPath;
};

// The routes and faults of one test (or one part of it): every key set while it lives is removed
// from the service when it ends, so that the service's tables hold only what running tests use.
class ServiceScope {
public:
    explicit ServiceScope(MakerService& service = MakerService::instance());
    ~ServiceScope();
    ServiceScope(const ServiceScope&) = delete;
    ServiceScope& operator=(const ServiceScope&) = delete;

private:
    friend class MakerService;
    MakerService& m_service;
    std::set<std::pair<std::string, std::string>> m_keys;  // (table, key)
};

// A JSON string literal (quotes included) of UTF-8 text.
std::string jsonString(const std::string& text);
// A route answering with these bytes and status, plus extra members (",\"headers\":...") if given.
std::string bytesRoute(const std::string& body, int status = 200, const std::string& extraMembers = "");

// Tests that talk to the service fail, never skip, when there is none. What they set there is
// taken away when the test ends.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service().ok()) << service().why(); }
    static MakerService& service() { return MakerService::instance(); }

private:
    ServiceScope m_serviceScope;
};

}  // namespace qxtest
