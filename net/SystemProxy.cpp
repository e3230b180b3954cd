// The current user's manual proxy setting, read from the registry and given to each libcurl transfer.
#include "net/SystemProxy.h"

#include <atomic>
#include <string>

#include "utility/log.h"

namespace qxproxy {

namespace {

const wchar_t kSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A string value in ASCII; other characters become '?', which no host name or pattern accepts.
std::string readText(const wchar_t* name) {
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::string();
    }
    std::wstring wide(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, &wide[0], &bytes) !=
        ERROR_SUCCESS) {
        return std::string();
    }
    wide.resize(wide.find(L'\0') == std::wstring::npos ? wide.size() : wide.find(L'\0'));
    std::string text;
    for (wchar_t c : wide) text += c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

}  // namespace

UserProxy readUserProxy() {
    UserProxy user;
    DWORD enabled = 0;
    DWORD bytes = sizeof(enabled);
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"ProxyEnable", RRF_RT_DWORD, nullptr, &enabled, &bytes) !=
            ERROR_SUCCESS ||
        enabled == 0) {
        return user;
    }
    user.enabled = true;
    user.server = readText(L"ProxyServer");
    user.bypass = readText(L"ProxyOverride");
    return user;
}

CURLcode applyUserProxy(CURL* curl, const char* url) {
    const ProxyChoice choice = proxyForUrl(readUserProxy(), url != nullptr ? url : "");
    // Said once per process: every transfer reads the setting again.
    static std::atomic<bool> toldRejected(false), toldUsed(false);
    if (choice.rejected && !toldRejected.exchange(true)) {
        writeLog("qxproxy::applyUserProxy", __LINE__, L"proxy setting not a plain host:port, ignored");
    }
    if (!choice.proxy.empty() && !toldUsed.exchange(true)) {
        writeLog("qxproxy::applyUserProxy", __LINE__, L"curl proxy %s",
                 std::wstring(choice.proxy.begin(), choice.proxy.end()).c_str());
    }
    CURLcode result = curl_easy_setopt(curl, CURLOPT_PROXY, choice.proxy.c_str());
    if (result == CURLE_OK) result = curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    return result;
}

}  // namespace qxproxy
