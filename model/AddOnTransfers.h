// The add-ons' transfers: documents fetched and posted with a size limit, pictures downloaded and checked.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace utility {
class CHttpDownloader;
}

// The document at the address: WinINet first, libcurl when that fails; whatever the second brings (an
// error page too) within the document limit. Empty when neither brought a body within the limit.
// The libcurl transfers of this file end early once stop (the model's shutdown flag) is set.
std::string fetchDocument(utility::CHttpDownloader& http, const std::wstring& url,
                          const std::atomic<bool>* stop = nullptr);

// POSTs a JSON body (UTF-8) with libcurl, at most twice, 200 ms apart, until accept(reply) holds. Logs
// "report: %s" and "ret:%s" under the tag. The last reply (within the document limit), or empty. The pause
// ends early when stopEvent is signalled, and no second try follows then.
std::string postDocument(const char* logTag, const std::wstring& url, const std::string& body, HANDLE stopEvent,
                         const std::function<bool(const std::string&)>& accept,
                         const std::atomic<bool>* stop = nullptr);

// What follows a failed WinINet download of a picture.
enum class PictureFallback {
    None,          // nothing: the picture failed
    Curl,          // libcurl's file download
    CurlOver5120,  // the same, counting only when the file is then larger than 5120 bytes
};

// Downloads a picture to path (replacing what was there): WinINet, which stops beyond the picture limit,
// then the fallback; beforeFallback runs just before it. True only when the file then holds a picture
// within the limit; otherwise no file is left at path.
bool downloadPicture(utility::CHttpDownloader& http, const std::wstring& url, const std::wstring& path,
                     PictureFallback fallback, const std::function<void()>& beforeFallback = {},
                     const std::atomic<bool>* stop = nullptr);

// The size of a downloaded file; 0 when it is missing or cannot be read.
uint64_t downloadedSize(const std::wstring& path);
