// AES-128-CBC with PKCS#7 padding over the identifier's key material.
#include "app/AESUtils.h"

#include "app/IdentitySettings.h"
#include "utility/crypto.h"
#include "utility/log.h"

// Encrypts and decrypts whole strings under one fixed key and IV, with the padding rules kept in
// two free functions beside the cipher. Encryption pads first, so the cipher sees only whole
// blocks; decryption runs the cipher, has the padding checked, and only then cuts it off.
std::string pkcs7Pad(const std::string& plain) {
    // Runs from 1 to 16, never 0: 15 characters gain one byte of value 1, and 16 gain a full block
    // of sixteens, so the last byte tells the length every time.
    size_t pad = 16 - plain.size() % 16;
    return plain + std::string(pad, static_cast<char>(pad));
}

int pkcs7Check(const std::string& padded) {
    if (padded.empty()) return -1;
    signed char last = static_cast<signed char>(padded.back());
    if (last < 1 || last > 16 || static_cast<size_t>(last) > padded.size()) return -1;
    for (size_t i = padded.size() - last; i < padded.size(); ++i) {
        if (padded[i] != last) return -2;
    }
    return 0;
}

bool AESUtils::aes_encrypt(const std::string& plain, std::string& cipher) {
    if (plain.empty()) return false;
    return utility::aesCbcEncryptBlocks(identity::aesKey(), identity::aesIv(), pkcs7Pad(plain), cipher);
}

int AESUtils::aes_decrypt(const std::string& cipher, std::string& plain) {
    static const char kFn[] = "AESUtils::aes_decrypt";
    plain.clear();
    if (cipher.empty()) return -1;
    if (cipher.size() % 16 != 0) {
        writeLog(kFn, __LINE__, L"bad padding");  // no whole block: nothing to decrypt
        return -1;
    }
    if (!utility::aesCbcDecryptBlocks(identity::aesKey(), identity::aesIv(), cipher, plain)) {
        writeLog(kFn, __LINE__, L"set key error");
        return -1;
    }
    int check = pkcs7Check(plain);
    if (check == -1) {
        writeLog(kFn, __LINE__, L"bad padding byte");
        return -1;
    }
    if (check == -2) {
        writeLog(kFn, __LINE__, L"bad padding");
        return -1;
    }
    // The check has bounded the last byte by 16 and by the size, so this cannot underflow: 32
    // bytes ending in 5 leave 27.
    plain.resize(plain.size() - static_cast<unsigned char>(plain.back()));
    return 0;
}
