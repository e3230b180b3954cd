// The add-ons' transfers: documents fetched and posted with a size limit, pictures downloaded and checked.
#include "model/AddOnTransfers.h"

#include "model/PictureFiles.h"
#include "model/PlayerConfigReader.h"
#include "net/HttpDownloader.h"
#include "net/QXCurlDownloader.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

namespace {

// The libcurl calls here take the address as bytes, converted in the system's ANSI code page.
std::string ansiUrl(const std::wstring& url) {
    return utility::wideToMultiByte(url.c_str(), static_cast<int>(url.size()), CP_ACP);
}

// Ends a WinINet picture download once it runs past the limit.
class PictureLimit : public utility::CHttpDownloader::IHttpDownloadSink {
public:
    bool onProgress(const char*, DWORD, int64_t written, int64_t) override {
        // The sign is tested first, since a negative count would turn into a huge unsigned one.
        // Returning false ends the download; exactly the limit is still allowed.
        return written >= 0 && static_cast<uint64_t>(written) <= kMaxPictureBytes;
    }
};

}  // namespace

uint64_t downloadedSize(const std::wstring& path) {
    uint64_t size = 0;
    return utility::ufile::getFileSize(path, size) ? size : 0;
}

std::string fetchDocument(utility::CHttpDownloader& http, const std::wstring& url, const std::atomic<bool>* stop) {
    std::string text;
    if (http.download2mem(text, url, kMaxDocumentBytes)) return text;
    // Drops what the failed WinINet transfer may have left, so the two bodies cannot mix.
    text.clear();
    QXCurlDownloader::downloadMemory(ansiUrl(url), text, {}, static_cast<uint32_t>(kMaxDocumentBytes), stop);
    return text;
}

std::string postDocument(const char* logTag, const std::wstring& url, const std::string& body, HANDLE stopEvent,
                         const std::function<bool(const std::string&)>& accept, const std::atomic<bool>* stop) {
    writeLog(logTag, __LINE__, L"report: %s", utility::fromUtf8(body).c_str());
    std::string reply;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The pause comes only before the second try. Leaving here keeps the first reply, because
        // it is cleared only afterwards.
        if (attempt > 0 && ::WaitForSingleObject(stopEvent, 200) == WAIT_OBJECT_0) break;
        reply.clear();
        const bool sent = QXCurlDownloader::postRequest(body, reply, ansiUrl(url), {}, QXCurlDownloader::BodyText::Utf8,
                                                        static_cast<uint32_t>(kMaxDocumentBytes), stop);
        writeLog(logTag, __LINE__, L"ret:%s", utility::fromUtf8(reply.substr(0, 4000)).c_str());
        // accept sees only replies of requests that were sent. A refused last reply is still
        // returned, so the caller has to judge it again.
        if (sent && accept(reply)) break;
    }
    return reply;
}

bool downloadPicture(utility::CHttpDownloader& http, const std::wstring& url, const std::wstring& path,
                     PictureFallback fallback, const std::function<void()>& beforeFallback,
                     const std::atomic<bool>* stop) {
    static const char kFn[] = "downloadPicture";
    PictureLimit limit;
    bool ok = http.download2file(url, path, &limit, false);
    // A download ended by PictureLimit also counts as failed and reaches the fallback. Once stop
    // is set, no second transfer begins.
    if (!ok && fallback != PictureFallback::None && !(stop != nullptr && stop->load())) {
        if (beforeFallback) beforeFallback();
        ok = QXCurlDownloader::downloadFile(path, ansiUrl(url), {}, stop);
        // The 5120-byte rule applies to the libcurl file only; a smaller picture that WinINet
        // brought is not held to it.
        if (ok && fallback == PictureFallback::CurlOver5120) ok = downloadedSize(path) > 5120;
    }
    // The size is checked again because PictureLimit does not watch the libcurl transfer.
    if (ok && (downloadedSize(path) > kMaxPictureBytes || !isPictureFile(path))) {
        writeLog(kFn, __LINE__, L"not a picture: %s", url.c_str());
        ok = false;
    }
    // Also clears away a partial file, or an older one still at the path after both transfers
    // failed.
    if (!ok && utility::ufile::isExist(path)) utility::ufile::removeFile(path);
    return ok;
}
