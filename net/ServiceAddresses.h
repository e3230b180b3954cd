// Where the maker's services live: the request paths, and the hosts as build settings with a
// loopback-only run-time override that only test builds carry.
#pragma once

#include <string>

enum class Service {
    Resource,    // configuration document and default installer downloads
    Download,    // installer downloads named by the configuration
    Cdn,         // per-openid documents of the mainland market
    Api,         // per-openid documents of other markets, game ids, log-upload addresses
    MiniGame,    // mini-game information
    Collection,  // statistics events
    WebMainland, // mainland web site (plain http)
    WebTaiwan,   // Taiwanese web site
    WebIntl,     // international web site; regional start pages live on sub-domains
    Chat,        // customer-service chat page
};

namespace servicepath {
constexpr wchar_t kConfig[] = L"/qx/tolmiraex";
constexpr wchar_t kInstallerPrefix[] = L"/download/release/qxinst";
constexpr wchar_t kOpenIdConfigPrefix[] = L"/player_files/openidconfig/";
constexpr wchar_t kProperties[] = L"/ruv/properties";
constexpr wchar_t kMiniGameInfo[] = L"/ruv/wx-mini-game/info";
constexpr wchar_t kCustomGame[] = L"/ruv/custom-game";
constexpr wchar_t kLogUploadUrl[] = L"/ruv/oss/ruv/error-log-temporary-upload-url";
constexpr wchar_t kCollection[] = L"/collection/biz/upload";
constexpr wchar_t kLicence[] = L"/qxy/xukeXieyi.html";
constexpr wchar_t kInstallHelp[] = L"/qxy/installHelp.html";
constexpr wchar_t kStartPage[] = L"/";
}  // namespace servicepath

#ifdef QX_SERVICE_OVERRIDE
// Name of the environment variable that points every service at one loopback base address. Only
// test builds have it: in a release build any program of the user could steer the next start.
constexpr wchar_t kServiceOverrideVariable[] = L"QX_SERVICE_BASE";
#endif

// Scheme and host (and port) of a service, without a trailing slash, e.g. "https://host".
// In test builds, with a valid override every service answers at the override's base instead.
std::wstring serviceBase(Service service);
// serviceBase(service) + path.
std::wstring serviceUrl(Service service, const std::wstring& path);
// Regional start page of the international site: "https://<code>.<host>/" (under the override,
// "<base>/<code>/", since a loopback address has no sub-domains).
std::wstring regionalHomePage(const std::wstring& code);

// A value for an address's query or path segment, percent-encoded from its UTF-8 bytes: everything but
// letters, digits and "-._~" is escaped, so that "&", "#", "?", "/" or blanks cannot add or cut parts.
std::wstring encodeAddressValue(const std::wstring& value);

// The override is honoured only for http or https to 127.0.0.0/8 or localhost, so that a stray
// variable can never send users' downloads or data anywhere else; a folder of plain names may follow
// the host, under which every service path then lies. Empty when it is invalid.
std::wstring loopbackBaseFrom(const std::wstring& value);
