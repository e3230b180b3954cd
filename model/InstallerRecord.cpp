// The record of a verified installer (size and SHA-256) in its text form, and whether a file matches it.
#include "model/InstallerRecord.h"

namespace {

// Writes an installer's size and digest as one line of text, reads it back strictly, and compares
// a file's fingerprint with it. A record that does not parse matches no file.
bool isLowerHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

}  // namespace

std::wstring formatInstallerRecord(const InstallerFingerprint& fingerprint) {
    return std::to_wstring(fingerprint.size) + L" " + std::wstring(fingerprint.sha256.begin(), fingerprint.sha256.end());
}

bool parseInstallerRecord(const std::wstring& text, InstallerFingerprint& fingerprint) {
    const size_t space = text.find(L' ');
    if (space == 0 || space == std::wstring::npos || text.size() - space - 1 != 64) return false;
    uint64_t size = 0;
    for (size_t i = 0; i < space; ++i) {
        const wchar_t c = text[i];
        if (c < L'0' || c > L'9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - L'0');
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next
        // digit of 5 gives exactly UINT64_MAX and passes, while 6 is refused.
        if (size > (UINT64_MAX - digit) / 10) return false;
        size = size * 10 + digit;
    }
    std::string sha;
    for (size_t i = space + 1; i < text.size(); ++i) {
        if (!isLowerHex(text[i])) return false;
        sha += static_cast<char>(text[i]);
    }
    // Stored only after the whole text has passed, so a failed parse leaves the caller's
    // fingerprint unchanged.
    fingerprint.size = size;
    fingerprint.sha256 = sha;
    return true;
}

bool fingerprintMatchesRecord(const InstallerFingerprint& file, const std::wstring& recordText) {
    InstallerFingerprint recorded;
    if (!parseInstallerRecord(recordText, recorded)) return false;
    return file.sha256.size() == 64 && recorded.size == file.size && recorded.sha256 == file.sha256;
}
