// Upload of a file to the maker's object storage: ask for a temporary address, then PUT there.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct UploadGrant {
    int code = 0;
    std::wstring msg;
    std::string url;
    std::wstring objectName;
};

// A grant is a few hundred bytes: a reply far past that is no grant, and is not read to its end.
constexpr uint32_t kMaxUploadGrantBytes = 64 * 1024;
// Reads the reply to the upload-address request; false when it is not a JSON object or is too long.
bool parseUploadGrant(const std::string& reply, UploadGrant& grant);

class QXOSSUploadHelper {
public:
    static bool uploadFile(const std::wstring& path, const std::wstring& documentType, const std::wstring& contentType,
                           const std::wstring& mac, int type, std::wstring& objectName,
                           const std::atomic<bool>* stop = nullptr);
};
