// How the user's manual proxy setting and its bypass list decide the proxy of one libcurl transfer.
#pragma once

#include <string>

namespace qxproxy {

// The current user's manual proxy setting as the system stores it: ProxyServer is "host:port" for every
// scheme or "http=host:port;https=host:port;..." per scheme, ProxyOverride a ';' list of host patterns.
struct UserProxy {
    bool enabled = false;
    std::string server;
    std::string bypass;
};

// The scheme (lower case) and the host (lower case, without user, port or brackets) of a URL.
bool splitUrl(const std::string& url, std::string& scheme, std::string& host);

// The entry of the setting that applies to the scheme: its own "scheme=" entry, else the one without a
// scheme label; empty when none applies.
std::string entryForScheme(const std::string& server, const std::string& scheme);

// libcurl's proxy URL ("http://host:port", port 80 when left out) for a plain host[:port] entry;
// false for anything else (credentials, a scheme, a path, spaces, a bad port).
bool plainProxy(const std::string& entry, std::string& proxyUrl);

// True when the bypass list names the host: "*" stands for any run of characters, case is ignored, and
// "<local>" names every host without a dot.
bool bypassed(const std::string& host, const std::string& bypassList);

struct ProxyChoice {
    std::string proxy;      // libcurl's proxy URL, empty for a direct connection
    bool rejected = false;  // a proxy applied but its text was not a plain host[:port]: direct instead
};

// The choice for one URL.
ProxyChoice proxyForUrl(const UserProxy& user, const std::string& url);

}  // namespace qxproxy
