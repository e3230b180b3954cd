// How the user's manual proxy setting and its bypass list decide the proxy of one libcurl transfer.
#include "net/ProxyRules.h"

#include <cstdlib>
#include <vector>

namespace qxproxy {

namespace {

// proxyForUrl is the way in: it splits the URL, tests the host against the bypass list, picks the
// server entry for the scheme and has plainProxy check it. The choice comes back as constructed
// when no proxy applies, and with rejected set when a proxy is configured that cannot be used.
// Letters are folded by ASCII rules alone, so the outcome does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string text) {
    for (char& c : text) c = lower(c);
    return text;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The list's entries, split at ';' and blanks, empty ones left out.
std::vector<std::string> entries(const std::string& list) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : list) {
        if (c == ';' || isSpace(c)) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Case-blind match of text against a pattern in which '*' stands for any run of characters.
bool wildcardMatch(const std::string& pattern, const std::string& text) {
    // After a mismatch the last '*' takes one more character and matching restarts behind it. For
    // "*.lan" and "a.b.lan" the first dot fails at 'b', so the star grows to "a.b" and the rest
    // fits.
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

bool splitUrl(const std::string& url, std::string& scheme, std::string& host) {
    const size_t mark = url.find("://");
    if (mark == std::string::npos || mark == 0) return false;
    scheme = lowered(url.substr(0, mark));
    // Without a path the search gives npos; the count is then huge and substr stops at the end of
    // the URL.
    std::string authority = url.substr(mark + 3, url.find_first_of("/?#", mark + 3) - (mark + 3));
    // Drops a user name and password first, as a colon in them would be taken for the start of the
    // port.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        // An IPv6 host is cut at its brackets, not at a colon: "[::1]:8080" gives "::1".
        host = lowered(authority.substr(1, close - 1));
    } else {
        host = lowered(authority.substr(0, authority.find(':')));
    }
    return !host.empty();
}

// An entry labelled for the scheme wins wherever it stands; otherwise the first unlabelled one
// serves. From "b:81;http=a:80", http gets "a:80" and https gets "b:81". The scheme must come in
// lower case, as splitUrl delivers it.
std::string entryForScheme(const std::string& server, const std::string& scheme) {
    std::string unlabelled;
    for (const std::string& entry : entries(server)) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (unlabelled.empty()) unlabelled = entry;
        } else if (lowered(entry.substr(0, equals)) == scheme) {
            return entry.substr(equals + 1);
        }
    }
    return unlabelled;
}

// Accepts a host with an optional port and writes proxyUrl only on success. "proxy:8080" keeps its
// port, "proxy" gets 80, and an entry with a second colon fails the digit test.
bool plainProxy(const std::string& entry, std::string& proxyUrl) {
    const size_t colon = entry.find(':');
    const std::string host = entry.substr(0, colon);
    if (host.empty() || host.size() > 253 || host[0] == '-' || host[0] == '.') return false;
    for (char c : host) {
        if (!isHostChar(c)) return false;
    }
    long port = 80;
    if (colon != std::string::npos) {
        const std::string digits = entry.substr(colon + 1);
        // Five digits at most keep strtol within range; 99999 still converts and then fails the
        // port check.
        if (digits.empty() || digits.size() > 5) return false;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
        }
        port = std::strtol(digits.c_str(), nullptr, 10);
        if (port < 1 || port > 65535) return false;
    }
    proxyUrl = "http://" + host + ":" + std::to_string(port);
    return true;
}

bool bypassed(const std::string& host, const std::string& bypassList) {
    for (const std::string& entry : entries(bypassList)) {
        if (lowered(entry) == "<local>") {
            // A name without a dot is local. The colon test keeps an IPv6 address such as "::1",
            // which has no dot either, from counting as one.
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
        } else if (wildcardMatch(entry, host)) {
            return true;
        }
    }
    return false;
}

ProxyChoice proxyForUrl(const UserProxy& user, const std::string& url) {
    ProxyChoice choice;
    std::string scheme, host;
    // The order matters: splitUrl fills the host that bypassed tests. A URL that cannot be split
    // gets no proxy.
    if (!user.enabled || !splitUrl(url, scheme, host) || bypassed(host, user.bypass)) return choice;
    const std::string entry = entryForScheme(user.server, scheme);
    if (entry.empty()) {
        // A SOCKS proxy would carry this scheme through WinINet; libcurl is given no SOCKS proxy.
        choice.rejected = !entryForScheme(user.server, "socks").empty();
        return choice;
    }
    // An entry that does not pass is reported through rejected, so the caller can tell it from
    // having no proxy set.
    if (!plainProxy(entry, choice.proxy)) {
        choice.proxy.clear();
        choice.rejected = true;
    }
    return choice;
}

}  // namespace qxproxy
