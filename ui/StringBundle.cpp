// The per-language string bundles of the skin ("language\downloader_<code>.xml").
#include "ui/StringBundle.h"

#include <windows.h>

#include "ui/Xml.h"
#include "utility/log.h"

namespace ui {

// Parses the bundle into a tree and copies its usable entries into the caller's map. The map is
// never cleared: other ids already in it survive, and a failed parse leaves it untouched.
bool loadLanguage(const std::wstring& bundle, StringMap& strings) {
    writeLog("WJDownloaderModel::loadLanguage", __LINE__, L"load language length %d", static_cast<int>(bundle.size()));
    XmlNode root;
    if (!parseXml(bundle, root)) {
        writeLog("WJDownloaderModel::loadLanguage", __LINE__, L"language load from string error. length:%d, error:%d",
                 static_cast<int>(bundle.size()), static_cast<int>(::GetLastError()));
        return false;
    }
    // Covers a parse that succeeds but yields no root element.
    if (root.name.empty()) {
        writeLog("WJDownloaderModel::loadLanguage", __LINE__, L"load language error. root is null");
        return false;
    }
    for (const XmlNode& child : root.children) {
        const std::wstring* id = child.attribute(L"id");
        if (child.name == L"String" && id != nullptr && !id->empty() && !child.text.empty()) {
            // Assignment replaces an earlier text, so the last of several equal ids wins.
            strings[*id] = child.text;
        }
    }
    return true;
}

}  // namespace ui
