// A small reader of well-formed XML into a tree: elements, attributes, text; enough for layouts and bundles.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ui {

struct XmlNode {
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;  // in document order
    std::wstring text;                                              // character data directly inside
    std::vector<XmlNode> children;

    // The attribute's value, or null when the element has none of that name.
    const std::wstring* attribute(const std::wstring& key) const;
    std::wstring attributeOr(const std::wstring& key, const std::wstring& fallback) const;
};

// Parses a whole document (a leading byte-order mark, the declaration, comments, CDATA and
// character references are understood; DTDs are not). On failure returns false and, when asked,
// the offset of the first character that could not be read.
bool parseXml(const std::wstring& text, XmlNode& root, size_t* errorOffset = nullptr);

}  // namespace ui
