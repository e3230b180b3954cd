// The current user's manual proxy setting, read from the registry and given to each libcurl transfer.
#pragma once

// curl includes winsock2.h, which must come before windows.h: include this header first.
#include <winsock2.h>
#include <windows.h>

#include <curl/curl.h>

#include "net/ProxyRules.h"

namespace qxproxy {

// ProxyEnable, ProxyServer and ProxyOverride of the user's Internet Settings, read afresh on each call.
// Automatic configuration (a script or discovery) is not read.
UserProxy readUserProxy();

// Sets the transfer's proxy for the URL from the user's setting: the proxy it names, or none. Always
// explicit, so that libcurl never falls back to the http_proxy or no_proxy environment variables.
CURLcode applyUserProxy(CURL* curl, const char* url);

}  // namespace qxproxy
