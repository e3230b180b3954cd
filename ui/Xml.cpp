// A small reader of well-formed XML into a tree: elements, attributes, text; enough for layouts and bundles.
#include "ui/Xml.h"

#include <cwchar>

namespace ui {

// Linear search with an exact, case-sensitive match. The parser keeps repeated attributes, so the
// first in document order wins. The pointer leads into this node's vector and dangles once the
// attributes change or the node goes.
const std::wstring* XmlNode::attribute(const std::wstring& key) const {
    for (const auto& a : attributes) {
        if (a.first == key) return &a.second;
    }
    return nullptr;
}

std::wstring XmlNode::attributeOr(const std::wstring& key, const std::wstring& fallback) const {
    // The fallback stands in only for a missing attribute: one written as key="" gives the empty
    // string.
    const std::wstring* value = attribute(key);
    return value != nullptr ? *value : fallback;
}

namespace {

// Recursive descent over one cursor, m_pos, which never passes the end of the text. A step that
// fails returns false without rewinding, and every caller passes that on, so the cursor stays
// where reading stopped and parseXml can report it.
class Parser {
public:
    explicit Parser(const std::wstring& text) : m_text(text) {}

    bool document(XmlNode& root) {
        if (peek() == 0xFEFF) ++m_pos;
        if (!misc()) return false;
        if (peek() != L'<') return false;
        if (!element(root, 0)) return false;
        // Only space, comments and processing instructions may follow the root; a second root or
        // stray text leaves the cursor short of the end and fails the document.
        return misc() && m_pos == m_text.size();
    }
    size_t position() const { return m_pos; }

private:
    static bool isSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
    static bool isNameChar(wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
               c == L':' || c == L'-' || c == L'.' || c >= 0x80;
    }
    // Gives 0 past the end, which is neither a space nor a name character, so the scanning loops
    // stop there without a bounds check of their own.
    wchar_t peek(size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : 0; }
    bool startsWith(const wchar_t* s) const { return m_text.compare(m_pos, std::wcslen(s), s) == 0; }
    void skipSpace() {
        while (isSpace(peek())) ++m_pos;
    }
    // When the terminator is missing the cursor stays at the start of the unclosed construct.
    bool skipPast(const wchar_t* terminator) {
        size_t end = m_text.find(terminator, m_pos);
        if (end == std::wstring::npos) return false;
        m_pos = end + std::wcslen(terminator);
        return true;
    }

    // Space, comments and processing instructions around the root element.
    bool misc() {
        for (;;) {
            skipSpace();
            if (startsWith(L"<?")) {
                if (!skipPast(L"?>")) return false;
            } else if (startsWith(L"<!--")) {
                if (!skipPast(L"-->")) return false;
            } else {
                return true;
            }
        }
    }

    bool name(std::wstring& out) {
        size_t start = m_pos;
        while (isNameChar(peek())) ++m_pos;
        out.assign(m_text, start, m_pos - start);
        return !out.empty();
    }

    // Appends the text up to the stop character with its references resolved.
    bool characters(wchar_t stop, std::wstring& out) {
        while (m_pos < m_text.size() && m_text[m_pos] != stop) {
            wchar_t c = m_text[m_pos];
            // A bare '<' inside an attribute value is an error; in element text it is the stop
            // character itself.
            if (c == L'<' && stop != L'<') return false;
            if (c != L'&') {
                out += c;
                ++m_pos;
                continue;
            }
            size_t end = m_text.find(L';', m_pos);
            // The longest useful reference fits: in "&#x10FFFF;" the semicolon is 9 past the
            // ampersand. A stray ampersand thus cannot pair with a semicolon far away.
            if (end == std::wstring::npos || end - m_pos > 10) return false;
            std::wstring ref = m_text.substr(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            if (ref == L"lt") out += L'<';
            else if (ref == L"gt") out += L'>';
            else if (ref == L"amp") out += L'&';
            else if (ref == L"quot") out += L'"';
            else if (ref == L"apos") out += L'\'';
            else if (ref.size() > 1 && ref[0] == L'#') {
                bool hex = ref[1] == L'x';
                wchar_t* stopAt = nullptr;
                unsigned long code = std::wcstoul(ref.c_str() + (hex ? 2 : 1), &stopAt, hex ? 16 : 10);
                if (stopAt == nullptr || *stopAt != 0 || code == 0 || code > 0x10FFFF) return false;
                // Beyond 16 bits the code becomes a surrogate pair: 0x1F600 leaves 0xF600, giving
                // 0xD83D and 0xDE00.
                if (code >= 0x10000) {
                    code -= 0x10000;
                    out += static_cast<wchar_t>(0xD800 + (code >> 10));
                    out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
                } else {
                    out += static_cast<wchar_t>(code);
                }
            } else {
                return false;
            }
        }
        // True only with the cursor on the stop character, so callers can step over it without
        // checking for the end.
        return m_pos < m_text.size();
    }

    bool element(XmlNode& node, int depth) {
        if (depth > 64) return false;  // deeper than any layout: a broken file, not a design
        ++m_pos;                        // '<'
        if (!name(node.name)) return false;
        for (;;) {
            // Noted before the space is skipped, because an attribute needs space in front of it
            // while "/>" and ">" do not: a="1"b="2" is refused.
            bool spaced = isSpace(peek());
            skipSpace();
            if (startsWith(L"/>")) {
                m_pos += 2;
                return true;
            }
            if (peek() == L'>') {
                ++m_pos;
                break;
            }
            std::wstring key, value;
            if (!spaced || !name(key)) return false;
            skipSpace();
            if (peek() != L'=') return false;
            ++m_pos;
            skipSpace();
            wchar_t quote = peek();
            if (quote != L'"' && quote != L'\'') return false;
            ++m_pos;
            if (!characters(quote, value)) return false;
            ++m_pos;
            node.attributes.emplace_back(std::move(key), std::move(value));
        }
        for (;;) {
            if (m_pos >= m_text.size()) return false;
            // The longer openings are tested before the plain '<' below, which would otherwise
            // take them for a child element.
            if (startsWith(L"</")) {
                m_pos += 2;
                std::wstring closing;
                if (!name(closing) || closing != node.name) return false;
                skipSpace();
                if (peek() != L'>') return false;
                ++m_pos;
                return true;
            }
            if (startsWith(L"<!--")) {
                if (!skipPast(L"-->")) return false;
            } else if (startsWith(L"<![CDATA[")) {
                size_t start = m_pos + 9;
                if (!skipPast(L"]]>")) return false;
                // The cursor is already past "]]>", hence the 3: for "<![CDATA[ab]]>" at 0, start
                // is 9, the cursor 14 and the length 2. References inside stay unresolved.
                node.text.append(m_text, start, m_pos - 3 - start);
            } else if (startsWith(L"<?")) {
                if (!skipPast(L"?>")) return false;
            } else if (peek() == L'<') {
                node.children.emplace_back();
                // The reference to the new child holds during the recursion, since this vector
                // grows again only after the call returns. Text on both sides of a child joins in
                // node.text: "a<b/>c" gives "ac".
                if (!element(node.children.back(), depth + 1)) return false;
            } else if (!characters(L'<', node.text)) {
                return false;
            }
        }
    }

    // Held by reference, so the text must outlive the parser.
    const std::wstring& m_text;
    size_t m_pos = 0;
};

}  // namespace

bool parseXml(const std::wstring& text, XmlNode& root, size_t* errorOffset) {
    root = XmlNode();
    Parser parser(text);
    if (parser.document(root)) return true;
    if (errorOffset != nullptr) *errorOffset = parser.position();
    // Drops the partly built tree, so a failed parse leaves an empty node.
    root = XmlNode();
    return false;
}

}  // namespace ui
