// The per-language string bundles of the skin ("language\downloader_<code>.xml").
#pragma once

#include <map>
#include <string>

namespace ui {

using StringMap = std::map<std::wstring, std::wstring>;

// Parses a bundle (<StringBundle><String id="...">text</String>...</StringBundle>) into strings:
// every "String" child with a non-empty id and non-empty text. False, logged, when it is no XML.
bool loadLanguage(const std::wstring& bundle, StringMap& strings);

}  // namespace ui
