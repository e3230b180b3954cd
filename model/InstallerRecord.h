// The record of a verified installer (size and SHA-256) in its text form, and whether a file matches it.
#pragma once

#include <cstdint>
#include <string>

struct InstallerFingerprint {
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal characters
};

// "<size> <sha256>", the size in decimal.
std::wstring formatInstallerRecord(const InstallerFingerprint& fingerprint);
// Strict: decimal digits without sign, one space, 64 lower-case hexadecimal characters, nothing more.
bool parseInstallerRecord(const std::wstring& text, InstallerFingerprint& fingerprint);
// True only when the record parses and names exactly the file's size and digest.
bool fingerprintMatchesRecord(const InstallerFingerprint& file, const std::wstring& recordText);
