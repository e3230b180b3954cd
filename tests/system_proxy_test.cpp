// The user's proxy setting: its rules in tables, and both HTTP stacks through a real proxy on loopback.
#include "net/CurlOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HttpDownloader.h"
#include "net/ProxyRules.h"
#include "net/QXCurlDownloader.h"
#include "net/QXMulCurlDownloader.h"
#include "net/SystemProxy.h"
#include "support/maker_service.h"
#include "support/test_support.h"
#include "utility/ustring.h"

namespace {

using qxproxy::UserProxy;
using qxtest::MakerService;
using qxtest::ServiceRequest;

// ---- rules ----

TEST(ProxyRules, UrlsSplitIntoSchemeAndHost) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
    };
    const Case cases[] = {
        {"http://Example.COM/path?q=1", true, "http", "example.com"},
        {"HTTPS://cdn.example.com:8443/a", true, "https", "cdn.example.com"},
        {"http://user:pw@host.example:80/", true, "http", "host.example"},
        {"http://[::1]:8080/x", true, "http", "::1"},
        {"http://10.1.2.3?x", true, "http", "10.1.2.3"},
        {"http://intranet#top", true, "http", "intranet"},
        {"no scheme here", false, "", ""},
        {"http:///path", false, "", ""},
        {"http://[::1/x", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string scheme, host;
        EXPECT_EQ(c.ok, qxproxy::splitUrl(c.url, scheme, host)) << c.url;
        // After a failed split the output strings are not compared, so callers must not rely on
        // their contents.
        if (c.ok) {
            EXPECT_EQ(c.scheme, scheme) << c.url;
            EXPECT_EQ(c.host, host) << c.url;
        }
    }
}

TEST(ProxyRules, OnlyAPlainHostAndPortBecomesTheProxy) {
    struct Case {
        const char* entry;
        const char* proxy;  // empty: refused
    };
    const Case cases[] = {
        {"proxy.corp:3128", "http://proxy.corp:3128"},
        {"10.0.0.1:8080", "http://10.0.0.1:8080"},
        {"proxy_1", "http://proxy_1:80"},
        {"proxy:65535", "http://proxy:65535"},
        {"proxy:0", ""},
        {"proxy:65536", ""},
        {"proxy:", ""},
        {"proxy:80a", ""},
        {"http://proxy:80", ""},
        {"socks5://proxy:1080", ""},
        {"file:///etc/passwd", ""},
        {"user:secret@proxy:80", ""},
        {"proxy:80/path", ""},
        {"-proxy:80", ""},
        {"pro xy:80", ""},
        {"[::1]:8080", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string proxy;
        // The proxy column carries both expectations: an empty text means plainProxy must return
        // false, and any other text means true with exactly that result.
        EXPECT_EQ(*c.proxy != '\0', qxproxy::plainProxy(c.entry, proxy)) << c.entry;
        if (*c.proxy != '\0') {
            EXPECT_EQ(c.proxy, proxy) << c.entry;
        }
    }
}

TEST(ProxyRules, TheSchemesOwnEntryComesBeforeTheCommonOne) {
    struct Case {
        const char* server;
        const char* scheme;
        const char* entry;
    };
    // A server text is either one entry for both schemes or a list of "scheme=entry" parts, where
    // a part without a name is the common one. In "common:1;https=secure:443", https gets
    // "secure:443" and http falls back to "common:1". Names match in any letter case, a space
    // after the semicolon is skipped, and a socks part is not handed to http.
    const Case cases[] = {
        {"proxy:8080", "http", "proxy:8080"},
        {"proxy:8080", "https", "proxy:8080"},
        {"http=web:80;https=secure:443", "http", "web:80"},
        {"http=web:80;https=secure:443", "https", "secure:443"},
        {"HTTP=web:80; ftp=files:21", "http", "web:80"},
        {"http=web:80", "https", ""},
        {"common:1;https=secure:443", "http", "common:1"},
        {"common:1;https=secure:443", "https", "secure:443"},
        {"socks=s:1080", "http", ""},
        {"", "http", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.entry, qxproxy::entryForScheme(c.server, c.scheme)) << c.server << " / " << c.scheme;
    }
}

TEST(ProxyRules, BypassListNamesHostsByPattern) {
    struct Case {
        const char* host;
        const char* list;
        bool bypassed;
    };
    const Case cases[] = {
        {"intranet", "<local>", true},
        {"intranet.corp", "<local>", false},
        {"::1", "<local>", false},
        {"www.example.com", "*.example.com", true},
        {"WWW.Example.Com", "*.EXAMPLE.com", true},
        {"example.com", "*.example.com", false},
        {"example.com", "example.com", true},
        {"badexample.com", "example.com", false},
        {"10.1.2.3", "10.*", true},
        {"110.1.2.3", "10.*", false},
        {"192.168.0.7", "*.example.com; 192.168.*;<local>", true},
        {"a.b", "a*b*", true},
        {"cdn.example.org", "*.example.com;10.*", false},
        {"anything.at.all", "*", true},
        {"host", "", false},
        {"host", ";;", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bypassed, qxproxy::bypassed(c.host, c.list)) << c.host << " / " << c.list;
    }
}

TEST(ProxyRules, ProxyForAUrl) {
    struct Case {
        UserProxy user;
        const char* url;
        const char* proxy;
        bool rejected;
    };
    const Case cases[] = {
        {{false, "proxy:8080", ""}, "http://a.example/x", "", false},
        {{true, "proxy:8080", ""}, "http://a.example/x", "http://proxy:8080", false},
        {{true, "proxy:8080", ""}, "https://a.example/x", "http://proxy:8080", false},
        {{true, "proxy:8080", "*.example;<local>"}, "http://a.example/x", "", false},
        {{true, "proxy:8080", "*.example;<local>"}, "http://intranet/x", "", false},
        {{true, "proxy:8080", "*.example;<local>"}, "http://a.example.org/x", "http://proxy:8080", false},
        {{true, "http=web:3128", ""}, "https://a.example/x", "", false},
        {{true, "http=web:3128", ""}, "http://a.example/x", "http://web:3128", false},
        {{true, "user:pw@proxy:80", ""}, "http://a.example/x", "", true},
        {{true, "socks=s:1080", ""}, "http://a.example/x", "", true},
        {{true, "socks5://s:1080", "*.example"}, "http://a.example/x", "", false},
        {{true, "", ""}, "http://a.example/x", "", false},
        {{true, "proxy:8080", ""}, "not a url", "", false},
    };
    for (const Case& c : cases) {
        const qxproxy::ProxyChoice choice = qxproxy::proxyForUrl(c.user, c.url);
        const std::string what = c.user.server + " / " + c.user.bypass + " / " + c.url;
        EXPECT_EQ(c.proxy, choice.proxy) << what;
        EXPECT_EQ(c.rejected, choice.rejected) << what;
    }
}

// ---- both stacks through a real proxy ----

const char kSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Returns an empty string for a variable that is unset, empty or too long for the buffer. When the
// buffer is too small the call returns the size it needs, which is not below 2048, so the range
// check keeps that number from being used as a text length.
std::string environment(const char* name) {
    char value[2048] = {};
    const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof(value));
    return n > 0 && n < sizeof(value) ? std::string(value, n) : std::string();
}

// The user's proxy values as they were, put back on destruction.
class SavedProxySetting {
public:
    // Each value is read in two calls, the first for its size and the second for its data. A value
    // that cannot be read keeps present as false, which tells the destructor to delete it instead
    // of writing it back.
    SavedProxySetting() {
        for (Value& value : m_values) {
            DWORD bytes = 0;
            if (::RegGetValueA(HKEY_CURRENT_USER, kSettingsKey, value.name, RRF_RT_ANY, &value.type, nullptr,
                               &bytes) != ERROR_SUCCESS) {
                continue;
            }
            value.bytes.resize(bytes);
            // RRF_NOEXPAND keeps a REG_EXPAND_SZ value as it is stored; otherwise the text put
            // back later would have its environment references already replaced. On input bytes is
            // the buffer's capacity, and on return the size of the data.
            value.present = ::RegGetValueA(HKEY_CURRENT_USER, kSettingsKey, value.name, RRF_RT_ANY | RRF_NOEXPAND,
                                           &value.type, bytes ? &value.bytes[0] : nullptr, &bytes) == ERROR_SUCCESS;
            // Cuts the buffer to what was really read, since the destructor writes back the
            // vector's full size.
            value.bytes.resize(bytes);
        }
    }
    // A value that was absent before is deleted, because writing an empty one would leave the
    // registry different from how it was found.
    ~SavedProxySetting() {
        for (const Value& value : m_values) {
            if (value.present) {
                ::RegSetKeyValueA(HKEY_CURRENT_USER, kSettingsKey, value.name, value.type,
                                  value.bytes.empty() ? nullptr : &value.bytes[0],
                                  static_cast<DWORD>(value.bytes.size()));
            } else {
                ::RegDeleteKeyValueA(HKEY_CURRENT_USER, kSettingsKey, value.name);
            }
        }
    }
    // A copy would write the old values back a second time, possibly over a setting made in
    // between.
    SavedProxySetting(const SavedProxySetting&) = delete;
    SavedProxySetting& operator=(const SavedProxySetting&) = delete;

private:
    struct Value {
        const char* name;
        bool present = false;
        DWORD type = 0;
        std::vector<char> bytes;
    };
    // These names must stay in step with the ones setProxySetting writes, or a changed value would
    // outlive the test.
    Value m_values[3] = {{"ProxyEnable", false, 0, {}}, {"ProxyServer", false, 0, {}}, {"ProxyOverride", false, 0, {}}};
};

// The three writes stop at the first failure, so a false result can leave the setting half
// changed; SavedProxySetting repairs that at the end of the test. The string sizes include the
// terminating zero, as REG_SZ data requires.
bool setProxySetting(bool enabled, const std::string& server, const std::string& bypass) {
    const DWORD enable = enabled ? 1 : 0;
    return ::RegSetKeyValueA(HKEY_CURRENT_USER, kSettingsKey, "ProxyEnable", REG_DWORD, &enable, sizeof(enable)) ==
               ERROR_SUCCESS &&
           ::RegSetKeyValueA(HKEY_CURRENT_USER, kSettingsKey, "ProxyServer", REG_SZ, server.c_str(),
                             static_cast<DWORD>(server.size() + 1)) == ERROR_SUCCESS &&
           ::RegSetKeyValueA(HKEY_CURRENT_USER, kSettingsKey, "ProxyOverride", REG_SZ, bypass.c_str(),
                             static_cast<DWORD>(bypass.size() + 1)) == ERROR_SUCCESS;
}

// libcurl's proxy environment variables, set for this process while it lives.
class EnvironmentProxy {
public:
    explicit EnvironmentProxy(const std::string& proxy) {
        for (const char* name : kNames) ::SetEnvironmentVariableA(name, proxy.c_str());
    }
    // A null value deletes the variable, which is not the same as setting it to an empty text.
    ~EnvironmentProxy() {
        for (const char* name : kNames) ::SetEnvironmentVariableA(name, nullptr);
    }
    EnvironmentProxy(const EnvironmentProxy&) = delete;
    EnvironmentProxy& operator=(const EnvironmentProxy&) = delete;

private:
    static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
};

std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    // The 13-step sequence alone would repeat every 256 bytes; i / 509 shifts it, so byte 0 is 0
    // but byte 512 is 1. A part of a download written at a wrong offset therefore tends to show in
    // the comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    return bytes;
}

// The stand-in service and the run's proxy (scripts/test.sh starts both); the prefix's proxy setting
// points at the proxy for each test and is put back afterwards.
class SystemProxyTest : public qxtest::ServiceTest {
protected:
    // By now the member m_saved has already read the user's values, since members are constructed
    // before SetUp runs. That order matters: the last step here overwrites them. A failed
    // assertion in SetUp makes the framework skip the test body.
    void SetUp() override {
        qxtest::ServiceTest::SetUp();
        m_proxy = environment("QX_TEST_PROXY");
        m_proxyLog = utility::fromUtf8(environment("QX_TEST_PROXY_LOG"));
        ASSERT_FALSE(m_proxy.empty()) << "no proxy: run through scripts/test.sh";
        ASSERT_FALSE(m_proxyLog.empty());
        ASSERT_TRUE(setProxySetting(true, m_proxy, ""));
    }

    // The proxy's log lines of requests for exactly this URL (its method before it, its version after).
    size_t proxiedRequests(const std::string& method, const std::string& url) const {
        const std::string log = qxtest::readFile(m_proxyLog);
        // The text around the URL makes the match exact: without " HTTP/1." after it, a request
        // for a longer URL with the same beginning would be counted too.
        const std::string needle = ": " + method + " " + url + " HTTP/1.";
        size_t count = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
        return count;
    }

    // How many of the service's requests for the path arrived through the proxy (its Via header).
    static size_t viaProxy(const std::vector<ServiceRequest>& requests) {
        size_t count = 0;
        for (const ServiceRequest& request : requests) {
            // Exactly one Via header is required, so a request that passed through a second proxy
            // as well is not counted.
            const std::vector<std::string> via = request.header("Via");
            if (via.size() == 1 && via[0].find("qxproxy") != std::string::npos) ++count;
        }
        return count;
    }

    // Runs even after a failed assertion has ended the test body early, so the CA path set for the
    // https case does not stay on for later tests.
    ~SystemProxyTest() override { qxcurl::setTestCaFile(""); }

    // Its destructor puts the registry back once the test body, TearDown and the fixture's own
    // destructor body are done.
    SavedProxySetting m_saved;
    std::string m_proxy;
    std::wstring m_proxyLog;
};

// Over https the proxy only sees the tunnel: its CONNECT to the service's host and port.
TEST_F(SystemProxyTest, DocumentFetchGoesThroughTheProxy) {
    qxcurl::setTestCaFile(utility::wideToMultiByte(service().caCertPath().c_str(), -1, CP_ACP));
    for (const bool secure : {false, true}) {
        const std::string path = MakerService::uniquePath("document.json");
        ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute("{\"code\":200}")));
        const std::string url = secure ? service().httpsUrl(path) : service().httpUrl(path);
        const std::string method = secure ? "CONNECT" : "GET";
        const std::string target = secure ? url.substr(8, url.find('/', 8) - 8) : url;
        // A CONNECT target has no path, so other https requests to the service leave the same log
        // line; the test therefore compares with the count before the transfer.
        const size_t before = proxiedRequests(method, target);
        std::string body;
        ASSERT_TRUE(QXCurlDownloader::downloadMemory(url, body)) << url;
        EXPECT_EQ("{\"code\":200}", body) << url;
        EXPECT_EQ(before + 1, proxiedRequests(method, target)) << url;
        const std::vector<ServiceRequest> requests = service().requests(path);
        EXPECT_EQ(1u, requests.size()) << url;
        // Inside the tunnel the request is encrypted and the proxy cannot add its Via header,
        // hence zero for https.
        EXPECT_EQ(secure ? 0u : 1u, viaProxy(requests)) << url;
    }
}

// A proxy that does not answer ends the transfer: it never goes around it to the service.
TEST_F(SystemProxyTest, NoWayAroundADeadProxy) {
    WSADATA data;
    ASSERT_EQ(0, ::WSAStartup(MAKEWORD(2, 2), &data));
    // Bound but not listening: connections to the port are refused while the test holds it.
    SOCKET bound = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(INVALID_SOCKET, bound);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    // The address has port 0, which lets the system choose a free port, and getsockname reads back
    // which one it chose. The outcome is kept in a variable and checked at the end, so that a
    // failure here still closes the socket.
    const bool named = ::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (named) {
        ASSERT_TRUE(setProxySetting(true, "127.0.0.1:" + std::to_string(ntohs(address.sin_port)), ""));
        const std::string path = MakerService::uniquePath("unreached.json");
        ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute("{}")));
        std::string body;
        EXPECT_FALSE(QXCurlDownloader::downloadMemory(service().httpUrl(path), body));
        // A failed download alone would not prove the point; the empty request list shows that the
        // service was not contacted directly either.
        EXPECT_TRUE(service().requests(path).empty());
    }
    ::closesocket(bound);
    ::WSACleanup();
    EXPECT_TRUE(named);
}

TEST_F(SystemProxyTest, SegmentedInstallerDownloadGoesThroughTheProxy) {
    // 3 MiB plus 501 bytes gives 3146229 bytes, a length that is no multiple of a usual block
    // size.
    const std::string body = patternBytes(3 * 1024 * 1024 + 501);
    const std::string path = MakerService::uniquePath("qxinst.exe");
    ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(body)));
    const std::string url = service().httpUrl(path);
    qxtest::TempDir dir;
    const std::wstring file = dir.file(L"qxinst.exe");
    qxseg::ThreadCountFile count(L"", L"");
    count.setThreadCount(3);
    qxseg::SegmentedSettings settings;
    // The settings keep a plain pointer, so count has to outlive the download.
    settings.countCache = &count;
    int32_t code = 0, system = 0;
    ASSERT_TRUE(QXMulCurlDownloader(settings).downloadFile(utility::fromUtf8(url), file, code, system))
        << code << " " << system;
    EXPECT_TRUE(qxtest::readFile(file) == body);
    const std::vector<ServiceRequest> requests = service().requests(path);
    // The size probe and at least two parts, every one of them through the proxy.
    EXPECT_GE(requests.size(), 3u);
    // Compared with the total because the number of parts is not fixed here; a single part that
    // went direct would make the two differ.
    EXPECT_EQ(requests.size(), viaProxy(requests));
    EXPECT_EQ(requests.size(), proxiedRequests("GET", url));
}

TEST_F(SystemProxyTest, WinInetTakesTheSameProxy) {
    const std::string path = MakerService::uniquePath("wininet.json");
    ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute("{\"code\":201}")));
    const std::string url = service().httpUrl(path);
    std::string body;
    utility::CHttpDownloader downloader;
    ASSERT_TRUE(downloader.download2mem(body, utility::fromUtf8(url)));
    EXPECT_EQ("{\"code\":201}", body);
    // The path is unique to this test, so no earlier log line can match and no count from before
    // is needed.
    EXPECT_EQ(1u, proxiedRequests("GET", url));
    const std::vector<ServiceRequest> requests = service().requests(path);
    EXPECT_EQ(1u, requests.size());
    EXPECT_EQ(1u, viaProxy(requests));
}

// A bypassed host, a disabled setting (with the environment's proxy variables pointing at the proxy),
// and proxy texts the product does not take: the transfer goes straight to the service.
TEST_F(SystemProxyTest, DirectWhenBypassedDisabledOrRefused) {
    struct Case {
        const char* what;
        bool enabled;
        std::string server, bypass;
        bool viaLocalhost;
    };
    const Case cases[] = {
        {"bypassed by pattern", true, m_proxy, "*.example.com;127.0.0.*", false},
        {"bypassed as local", true, m_proxy, "<local>", true},
        {"disabled", false, m_proxy, "", false},
        {"with credentials", true, "user:pw@" + m_proxy, "", false},
        {"with a scheme", true, "http://" + m_proxy, "", false},
        {"socks only", true, "socks=" + m_proxy, "", false},
    };
    // Has to live through the whole loop: libcurl reads these variables when it is given no proxy,
    // so a transfer that left the choice to libcurl would appear in the proxy's log.
    const EnvironmentProxy environmentProxy("http://" + m_proxy);
    for (const Case& c : cases) {
        ASSERT_TRUE(setProxySetting(c.enabled, c.server, c.bypass)) << c.what;
        const std::string path = MakerService::uniquePath("direct.json");
        ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute("{\"code\":202}"))) << c.what;
        std::string url = service().httpUrl(path);
        if (c.viaLocalhost) url.replace(url.find("127.0.0.1"), 9, "localhost");
        std::string body;
        EXPECT_TRUE(QXCurlDownloader::downloadMemory(url, body)) << c.what;
        EXPECT_EQ("{\"code\":202}", body) << c.what;
        EXPECT_EQ(0u, proxiedRequests("GET", url)) << c.what;
        const std::vector<ServiceRequest> requests = service().requests(path);
        EXPECT_EQ(1u, requests.size()) << c.what;
        EXPECT_EQ(0u, viaProxy(requests)) << c.what;
    }
}

}  // namespace
