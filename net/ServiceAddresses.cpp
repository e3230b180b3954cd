// Where the maker's services live: the request paths, and the hosts as build settings with a
// loopback-only run-time override that only test builds carry.
#include "net/ServiceAddresses.h"

#include <windows.h>

#include "utility/ustring.h"

// Release builds set the real hosts (CMake cache variables QX_HOST_*); the defaults are reserved
// names that can never reach anyone.
#ifndef QX_HOST_RESOURCE
#define QX_HOST_RESOURCE L"https://res.qxplayer.example"
#endif
#ifndef QX_HOST_DOWNLOAD
#define QX_HOST_DOWNLOAD L"https://dl.qxplayer.example"
#endif
#ifndef QX_HOST_CDN
#define QX_HOST_CDN L"https://cdn.qxplayer.example"
#endif
#ifndef QX_HOST_API
#define QX_HOST_API L"https://api.qxplayer.example"
#endif
#ifndef QX_HOST_MINIGAME
#define QX_HOST_MINIGAME L"https://mini.qxplayer.example"
#endif
#ifndef QX_HOST_COLLECTION
#define QX_HOST_COLLECTION L"https://collect.qxplayer.example"
#endif
#ifndef QX_HOST_WEB_MAINLAND
#define QX_HOST_WEB_MAINLAND L"http://www.qxplayer.example"
#endif
#ifndef QX_HOST_WEB_TAIWAN
#define QX_HOST_WEB_TAIWAN L"https://tw.qxplayer.example"
#endif
#ifndef QX_HOST_WEB_INTL
#define QX_HOST_WEB_INTL L"https://qxplayer-global.example"
#endif
#ifndef QX_HOST_CHAT
#define QX_HOST_CHAT L"https://chat.qxplayer.example"
#endif

namespace {

// Empty means no override, and callers then use the build's hosts. The variable is read anew on
// every call, so nothing is cached between requests.
std::wstring overrideBase() {
#ifndef QX_SERVICE_OVERRIDE
    return {};
#else
    wchar_t value[512] = {};
    DWORD n = ::GetEnvironmentVariableW(kServiceOverrideVariable, value, 512);
    // Zero covers an unset or empty variable. When the buffer is too small the call returns the
    // size it needs, so 512 or more means the value did not fit and is ignored rather than used
    // cut off.
    if (n == 0 || n >= 512) return {};
    return loopbackBaseFrom(value);
#endif
}

}  // namespace

std::wstring loopbackBaseFrom(const std::wstring& value) {
    std::wstring base = value;
    while (!base.empty() && base.back() == L'/') base.pop_back();
    std::wstring rest;
    if (base.compare(0, 7, L"http://") == 0) {
        rest = base.substr(7);
    } else if (base.compare(0, 8, L"https://") == 0) {
        rest = base.substr(8);
    } else {
        return {};
    }
    // Scheme, host and port, and at most a folder of plain names (a test's own space on the stand-in
    // service): no user part, query, fragment, escapes or dot segments.
    const size_t slash = rest.find(L'/');
    if (slash != std::wstring::npos) {
        const std::wstring folder = rest.substr(slash + 1);
        if (folder.empty() || folder.front() == L'/' || folder.find(L"//") != std::wstring::npos ||
            folder.find_first_not_of(L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-/") !=
                std::wstring::npos) {
            return {};
        }
        rest = rest.substr(0, slash);
    }
    if (rest.find_first_of(L"?#@\\") != std::wstring::npos) return {};
    std::wstring host = rest;
    size_t colon = rest.rfind(L':');
    if (colon != std::wstring::npos) {
        std::wstring port = rest.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !utility::isDigits(port)) return {};
        host = rest.substr(0, colon);
    }
    host = utility::toLower(host);
    if (host == L"localhost") return base;
    std::vector<std::wstring> parts = utility::split(host, L".");
    if (parts.size() != 4 || parts[0] != L"127") return {};
    for (const auto& part : parts) {
        if (part.empty() || part.size() > 3 || !utility::isDigits(part) || std::stoi(part) > 255) return {};
    }
    return base;
}

// An override sends every service to the same base, so there only the request path tells them
// apart.
std::wstring serviceBase(Service service) {
    std::wstring loopback = overrideBase();
    if (!loopback.empty()) return loopback;
    switch (service) {
        case Service::Resource: return QX_HOST_RESOURCE;
        case Service::Download: return QX_HOST_DOWNLOAD;
        case Service::Cdn: return QX_HOST_CDN;
        case Service::Api: return QX_HOST_API;
        case Service::MiniGame: return QX_HOST_MINIGAME;
        case Service::Collection: return QX_HOST_COLLECTION;
        case Service::WebMainland: return QX_HOST_WEB_MAINLAND;
        case Service::WebTaiwan: return QX_HOST_WEB_TAIWAN;
        case Service::WebIntl: return QX_HOST_WEB_INTL;
        case Service::Chat: return QX_HOST_CHAT;
    }
    return {};
}

// Plain joining: path has to bring its own leading slash.
std::wstring serviceUrl(Service service, const std::wstring& path) { return serviceBase(service) + path; }

std::wstring regionalHomePage(const std::wstring& code) {
    std::wstring loopback = overrideBase();
    if (!loopback.empty()) return loopback + L"/" + code + L"/";
    std::wstring base = QX_HOST_WEB_INTL;
    size_t hostStart = base.find(L"://") + 3;
    return base.substr(0, hostStart) + code + L"." + base.substr(hostStart) + L"/";
}

// For a single value, not a whole address: "/", "&" and "%" are escaped too, so an already encoded
// "%20" would become "%2520".
std::wstring encodeAddressValue(const std::wstring& value) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring encoded;
    // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15 when shifted; "é" is C3
    // A9 in UTF-8 and becomes "%C3%A9".
    for (unsigned char byte : utility::toUtf8(value)) {
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded += static_cast<wchar_t>(byte);
        } else {
            encoded += L'%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0f];
        }
    }
    return encoded;
}
