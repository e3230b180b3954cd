// Shared pure string functions: code-page conversion, trim, split, key-value pieces, tests, Base64.
#include "utility/ustring.h"

#include <windows.h>


namespace utility {

// A length of -1 means text ends at its null; any other length is converted exactly, embedded
// nulls included. Null text, other negative lengths, a length of 0 and a failed conversion all
// give an empty string.
std::wstring multiByteToWide(const char* text, int length, unsigned codePage) {
    if (text == nullptr || (length < 0 && length != -1) || length == 0) return {};
    // The first call only measures; the second fills a buffer of exactly that size.
    int needed = ::MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring out(static_cast<size_t>(needed), L'\0');
    ::MultiByteToWideChar(codePage, 0, text, length, &out[0], needed);
    // With -1 the system counts and writes the terminator too, which must not become part of the
    // string.
    if (length == -1 && !out.empty() && out.back() == L'\0') out.pop_back();
    return out;
}

// Mirrors multiByteToWide, with the same rules for length and failure. Characters the code page
// lacks are replaced by its default character, without notice to the caller.
std::string wideToMultiByte(const wchar_t* text, int length, unsigned codePage) {
    if (text == nullptr || (length < 0 && length != -1) || length == 0) return {};
    int needed = ::WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<size_t>(needed), '\0');
    ::WideCharToMultiByte(codePage, 0, text, length, &out[0], needed, nullptr, nullptr);
    if (length == -1 && !out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

bool toExactMultiByte(const std::wstring& text, unsigned codePage, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    BOOL defaulted = FALSE;
    const int length = static_cast<int>(text.size());
    const int needed =
        ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr, 0, nullptr, &defaulted);
    if (needed <= 0 || defaulted) return false;
    std::string bytes(static_cast<size_t>(needed), '\0');
    ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), length, &bytes[0], needed, nullptr, &defaulted);
    if (defaulted) return false;
    out = bytes;
    return true;
}

std::string ansiToUtf8(const std::string& text) {
    // There is no direct conversion between two code pages, so the text goes through UTF-16.
    std::wstring wide = multiByteToWide(text.c_str(), static_cast<int>(text.size()), CP_ACP);
    return toUtf8(wide);
}

std::string toUtf8(const std::wstring& text) {
    return wideToMultiByte(text.c_str(), static_cast<int>(text.size()), CP_UTF8);
}

std::wstring fromUtf8(const std::string& text) {
    return multiByteToWide(text.c_str(), static_cast<int>(text.size()), CP_UTF8);
}

namespace {

// Strips the space character only; tabs and line breaks stay. Text of nothing but spaces becomes
// empty.
template <typename S>
S trimSpaces(const S& text) {
    const auto space = static_cast<typename S::value_type>(' ');
    size_t first = text.find_first_not_of(space);
    if (first == S::npos) return S();
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Changes A to Z only and leaves all other characters alone, so the result does not depend on the
// locale.
template <typename S>
S lowerAscii(S text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<typename S::value_type>(c - 'A' + 'a');
    }
    return text;
}

// Keeps empty pieces, so positions stay meaningful: "a; ;b" split at ";" gives "a", "" and "b",
// and "a;" gives "a" and "". Empty text gives no pieces at all.
template <typename S>
std::vector<S> splitTrimmed(const S& text, const S& separator) {
    std::vector<S> pieces;
    // An empty separator would be found at start every time without moving it on, and the loop
    // would never end.
    if (text.empty() || separator.empty()) return pieces;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == S::npos) {
            pieces.push_back(trimSpaces(text.substr(start)));
            return pieces;
        }
        pieces.push_back(trimSpaces(text.substr(start, at - start)));
        start = at + separator.size();
    }
}

}  // namespace

std::wstring trim(const std::wstring& text) { return trimSpaces(text); }
std::string trim(const std::string& text) { return trimSpaces(text); }
std::wstring toLower(const std::wstring& text) { return lowerAscii(text); }
std::string toLower(const std::string& text) { return lowerAscii(text); }

std::vector<std::wstring> split(const std::wstring& text, const std::wstring& separator) {
    return splitTrimmed(text, separator);
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    return splitTrimmed(text, separator);
}

// Splits each piece at its first separator, so with "=" the piece " Url = a=b " becomes "url" with
// the value "a=b". Keys are lowercased, so look them up in lower case; values keep theirs. Pieces
// without a separator or key are skipped, and a repeated key keeps its last value.
std::map<std::wstring, std::wstring> parseKeyValues(const std::vector<std::wstring>& pieces,
                                                    const std::wstring& separator) {
    std::map<std::wstring, std::wstring> values;
    if (separator.empty()) return values;
    for (const auto& piece : pieces) {
        size_t at = piece.find(separator);
        if (at == std::wstring::npos) continue;
        std::wstring key = toLower(trim(piece.substr(0, at)));
        if (key.empty()) continue;
        values[key] = trim(piece.substr(at + separator.size()));
    }
    return values;
}

// Empty text counts as digits, so callers that need a number must test for it themselves.
bool isDigits(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
    }
    return true;
}

// Case matters, and an empty suffix matches any text. The size test keeps the subtraction from
// wrapping.
bool endsWith(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Separators are skipped on both sides and only the other characters are compared, case included.
// So "C:/data/" matches "C:\data\x", whatever the kind or number of the separators.
bool isPathPrefix(const std::wstring& prefix, const std::wstring& path) {
    auto isSep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    size_t j = 0;
    for (wchar_t c : prefix) {
        if (isSep(c)) continue;
        while (j < path.size() && isSep(path[j])) ++j;
        if (j >= path.size() || path[j] != c) return false;
        ++j;
    }
    return true;
}

std::string removeSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != ' ') out.push_back(c);
    }
    return out;
}

namespace {

// The position of a character is its six-bit value, so the order must agree with base64Value.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64Encode(const std::string& bytes) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits that are read back as four values of six: "Man" becomes "TWFu".
        // The casts keep bytes above 127 from being sign-extended into the other bits.
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                         static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64Alphabet[group >> 18];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += kBase64Alphabet[(group >> 6) & 63];
        out += kBase64Alphabet[group & 63];
    }
    size_t rest = bytes.size() - i;
    // One or two bytes left over are padded with zero bits, and "=" fills the group up to four
    // characters: "M" gives "TQ==", "Ma" gives "TWE=".
    if (rest > 0) {
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kBase64Alphabet[group >> 18];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Returns whatever was decoded before the first character outside the alphabet; there is no error
// result, so cut-off input simply gives fewer bytes.
std::string base64Decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0;
    int bitCount = 0;
    for (char c : text) {
        int value = base64Value(c);
        if (value < 0) break;  // "=" and every other stranger end the data
        // bits also still contains bytes already written out; the mask keeps those from piling up,
        // and 24 bits are more than the 12 that can be pending.
        bits = (bits << 6 | static_cast<unsigned>(value)) & 0xFFFFFF;
        bitCount += 6;
        // For "TQ==" the T brings 6 bits and the Q 12, so one byte, "M", is written. The 4 bits
        // left are padding and are dropped when the data ends.
        if (bitCount >= 8) {
            bitCount -= 8;
            out += static_cast<char>((bits >> bitCount) & 0xFF);
        }
    }
    return out;
}

}  // namespace utility
