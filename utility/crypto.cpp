// Digests and ciphers through the system's cryptography (CNG), not code of our own.
#include "utility/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

namespace utility {

namespace {

class Algorithm {
public:
    explicit Algorithm(const wchar_t* id) {
        if (::BCryptOpenAlgorithmProvider(&m_handle, id, nullptr, 0) < 0) m_handle = nullptr;
    }
    ~Algorithm() {
        if (m_handle != nullptr) ::BCryptCloseAlgorithmProvider(m_handle, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return m_handle; }

private:
    BCRYPT_ALG_HANDLE m_handle = nullptr;
};

class Key {
public:
    ~Key() {
        if (m_handle != nullptr) ::BCryptDestroyKey(m_handle);
    }
    BCRYPT_KEY_HANDLE* out() { return &m_handle; }
    BCRYPT_KEY_HANDLE get() const { return m_handle; }

private:
    BCRYPT_KEY_HANDLE m_handle = nullptr;
};

PUCHAR bytes(std::string& s) { return reinterpret_cast<PUCHAR>(&s[0]); }
PUCHAR bytes(const std::string& s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

bool aesCbc(bool encrypt, const std::string& key, const std::string& iv, const std::string& in, std::string& out) {
    if (key.size() != 16 || iv.size() != 16 || in.empty() || in.size() % 16 != 0) return false;
    Algorithm aes(BCRYPT_AES_ALGORITHM);
    if (aes.get() == nullptr) return false;
    const wchar_t mode[] = BCRYPT_CHAIN_MODE_CBC;
    if (::BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                            sizeof(mode), 0) < 0) {
        return false;
    }
    Key handle;
    if (::BCryptGenerateSymmetricKey(aes.get(), handle.out(), nullptr, 0, bytes(key), 16, 0) < 0) return false;
    std::string chain = iv;  // the call updates the vector it is given
    out.assign(in.size(), '\0');
    ULONG done = 0;
    NTSTATUS status =
        encrypt ? ::BCryptEncrypt(handle.get(), bytes(in), static_cast<ULONG>(in.size()), nullptr, bytes(chain), 16,
                                  bytes(out), static_cast<ULONG>(out.size()), &done, 0)
                : ::BCryptDecrypt(handle.get(), bytes(in), static_cast<ULONG>(in.size()), nullptr, bytes(chain), 16,
                                  bytes(out), static_cast<ULONG>(out.size()), &done, 0);
    if (status < 0 || done != in.size()) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

std::string md5Hex(const std::string& text) {
    Algorithm md5(BCRYPT_MD5_ALGORITHM);
    if (md5.get() == nullptr) return {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (::BCryptCreateHash(md5.get(), &hash, nullptr, 0, nullptr, 0, 0) < 0) return {};
    unsigned char digest[16] = {};
    bool ok = ::BCryptHashData(hash, bytes(text), static_cast<ULONG>(text.size()), 0) >= 0 &&
              ::BCryptFinishHash(hash, digest, sizeof(digest), 0) >= 0;
    ::BCryptDestroyHash(hash);
    if (!ok) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

bool aesCbcEncryptBlocks(const std::string& key, const std::string& iv, const std::string& in, std::string& out) {
    return aesCbc(true, key, iv, in, out);
}

bool aesCbcDecryptBlocks(const std::string& key, const std::string& iv, const std::string& in, std::string& out) {
    return aesCbc(false, key, iv, in, out);
}

}  // namespace utility
