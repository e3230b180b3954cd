// AES-128-CBC with PKCS#7 padding over the identifier's key material.
#pragma once

#include <string>

class AESUtils {
public:
    // False for an empty input or when the key cannot be set up.
    static bool aes_encrypt(const std::string& plain, std::string& cipher);
    // 0 on success (padding removed), -1 on failure. After a padding failure, plain still
    // holds the raw decryption, padding and all, for callers that check the text themselves.
    static int aes_decrypt(const std::string& cipher, std::string& plain);
};

// Padding rules, apart from the cipher.
std::string pkcs7Pad(const std::string& plain);
// 0, or -1 for a last byte outside 1..16, or -2 when the padding bytes differ.
int pkcs7Check(const std::string& padded);
