// Digests and ciphers through the system's cryptography (CNG), not code of our own.
#include "utility/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "utility/BlockPace.h"

namespace utility {

namespace {

class Algorithm {
public:
    explicit Algorithm(const wchar_t* id) {
        // A failed open leaves the handle null, which callers test through get() before using it.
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

// Runs one CBC pass without padding, so the input must be whole 16-byte blocks: 32 bytes give 32
// bytes, while 20 bytes or none are refused. Input and output must be different strings, because
// out is overwritten with zeros before in is read.
bool aesCbc(bool encrypt, const std::string& key, const std::string& iv, const std::string& in, std::string& out) {
    if (key.size() != 16 || iv.size() != 16 || in.empty() || in.size() % 16 != 0) return false;
    Algorithm aes(BCRYPT_AES_ALGORITHM);
    if (aes.get() == nullptr) return false;
    const wchar_t mode[] = BCRYPT_CHAIN_MODE_CBC;
    // The property size is in bytes and includes the ending zero, hence sizeof on an array rather
    // than on a pointer.
    if (::BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                            sizeof(mode), 0) < 0) {
        return false;
    }
    // Declared after the provider, so it is destroyed first: the key goes before the algorithm it
    // was made from.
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
    // A short result counts as failure too, and out is emptied so that no partial text is left.
    // The earlier refusals return before out is touched.
    if (status < 0 || done != in.size()) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

namespace {

std::string hexText(const unsigned char* digest, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xA3 becomes "a3".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

}  // namespace

bool sha256OfFile(HANDLE file, uint64_t& size, std::string& hex, const std::atomic<bool>* stop) {
    size = 0;
    hex.clear();
    Algorithm sha(BCRYPT_SHA256_ALGORITHM);
    if (sha.get() == nullptr) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (::BCryptCreateHash(sha.get(), &hash, nullptr, 0, nullptr, 0, 0) < 0) return false;
    std::vector<unsigned char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        if (stop != nullptr && stop->load()) {
            ok = false;
            break;
        }
        // The offset rides in the OVERLAPPED: the handle's own position may have been moved by its last user.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(size & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(size >> 32);
        DWORD read = 0;
        if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &at)) {
            ok = ::GetLastError() == ERROR_HANDLE_EOF;
            break;
        }
        if (read == 0) break;
        if (::BCryptHashData(hash, buffer.data(), read, 0) < 0) {
            ok = false;
            break;
        }
        size += read;
        paceBlock("sha256");
    }
    unsigned char digest[32] = {};
    if (ok) ok = ::BCryptFinishHash(hash, digest, sizeof(digest), 0) >= 0;
    ::BCryptDestroyHash(hash);
    if (ok) hex = hexText(digest, sizeof(digest));
    return ok;
}

// Gives 32 lowercase hex digits, or an empty string when any step fails, so callers can tell
// failure by emptiness. An empty text is still hashed and gives a full digest.
std::string md5Hex(const std::string& text) {
    Algorithm md5(BCRYPT_MD5_ALGORITHM);
    if (md5.get() == nullptr) return {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (::BCryptCreateHash(md5.get(), &hash, nullptr, 0, nullptr, 0, 0) < 0) return {};
    unsigned char digest[16] = {};
    // The && skips finishing when hashing failed, and the result is checked only after the hash
    // object has been destroyed.
    bool ok = ::BCryptHashData(hash, bytes(text), static_cast<ULONG>(text.size()), 0) >= 0 &&
              ::BCryptFinishHash(hash, digest, sizeof(digest), 0) >= 0;
    ::BCryptDestroyHash(hash);
    if (!ok) return {};
    return hexText(digest, sizeof(digest));
}

bool aesCbcEncryptBlocks(const std::string& key, const std::string& iv, const std::string& in, std::string& out) {
    return aesCbc(true, key, iv, in, out);
}

bool aesCbcDecryptBlocks(const std::string& key, const std::string& iv, const std::string& in, std::string& out) {
    return aesCbc(false, key, iv, in, out);
}

}  // namespace utility
