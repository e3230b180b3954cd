// Digests and ciphers through the system's cryptography (CNG), not code of our own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace utility {

// MD5 of the bytes as 32 lower-case hexadecimal characters; empty when the system cannot hash.
std::string md5Hex(const std::string& bytes);

// SHA-256 of the whole file behind an open handle, read from its first byte whatever the handle's
// position, with the number of bytes read; false when a read or the system's hash fails, and as soon as
// the stop flag (when given) is set: an installer's pass takes seconds on a slow disk.
bool sha256OfFile(HANDLE file, uint64_t& size, std::string& hex, const std::atomic<bool>* stop = nullptr);

// AES-128-CBC without padding of its own: the input must be whole 16-byte blocks.
bool aesCbcEncryptBlocks(const std::string& key, const std::string& iv, const std::string& in, std::string& out);
bool aesCbcDecryptBlocks(const std::string& key, const std::string& iv, const std::string& in, std::string& out);

}  // namespace utility
