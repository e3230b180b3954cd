// Upload of a file to the maker's object storage: ask for a temporary address, then PUT there.
#include "net/QXOSSUploadHelper.h"

#include <windows.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "net/QXCurlDownloader.h"
#include "net/ServiceAddresses.h"
#include "utility/log.h"
#include "utility/ustring.h"

namespace {

// Gets a temporary upload address from the service, then sends the file there through the shared
// curl helper. uploadFile builds a small JSON request and posts it, parseUploadGrant turns the
// reply into an UploadGrant, and the granted url goes to the second transfer. Each step runs only
// if the one before it succeeded, and the same stop flag is handed to both transfers. Nothing is
// kept between calls.
std::string stringMember(const rapidjson::Value& object, const char* name) {
    auto it = object.FindMember(name);
    // A missing member and one of another type both read as empty, which uploadFile refuses for
    // url and objectName.
    if (it == object.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

bool parseUploadGrant(const std::string& reply, UploadGrant& grant) {
    // The service's reply is outside input: the iterative parser keeps deep nesting off the stack.
    if (reply.size() > kMaxUploadGrantBytes) return false;
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag>(reply.c_str(), reply.size());
    if (doc.HasParseError() || !doc.IsObject()) return false;
    auto code = doc.FindMember("code");
    grant.code = code != doc.MemberEnd() && code->value.IsInt() ? code->value.GetInt() : 0;
    grant.msg = utility::fromUtf8(stringMember(doc, "msg"));
    auto data = doc.FindMember("data");
    if (data != doc.MemberEnd() && data->value.IsObject()) {
        grant.url = stringMember(data->value, "url");
        grant.objectName = utility::fromUtf8(stringMember(data->value, "objectName"));
    }
    return true;
}

bool QXOSSUploadHelper::uploadFile(const std::wstring& path, const std::wstring& documentType,
                                   const std::wstring& contentType, const std::wstring& mac, int type,
                                   std::wstring& objectName, const std::atomic<bool>* stop) {
    static const char kFn[] = "QXOSSUploadHelper::uploadFile";
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("documentType");
    writer.String(utility::toUtf8(documentType).c_str());
    writer.Key("contentType");
    writer.String(utility::toUtf8(contentType).c_str());
    writer.Key("mac");
    writer.String(utility::toUtf8(mac).c_str());
    writer.Key("type");
    writer.Int(type);
    writer.EndObject();

    // postRequest takes ANSI text; the request holds only ASCII but for the identifier, which is ANSI too.
    std::string request = buffer.GetString();
    std::string reply;
    std::string apiUrl = utility::wideToMultiByte(serviceUrl(Service::Api, servicepath::kLogUploadUrl).c_str(), -1, CP_ACP);
    bool sent = QXCurlDownloader::postRequest(request, reply, apiUrl, {}, QXCurlDownloader::BodyText::Ansi,
                                             kMaxUploadGrantBytes, stop);
    writeLog(kFn, __LINE__, L"sucess %d", sent ? 1 : 0);
    if (!sent) return false;

    UploadGrant grant;
    if (!parseUploadGrant(reply, grant)) {
        writeLog(kFn, __LINE__, L"data is not json");
        return false;
    }
    if (grant.code != 200) {
        writeLog(kFn, __LINE__, L"error code %d msg %s", grant.code, grant.msg.c_str());
        return false;
    }
    if (grant.url.empty() || grant.objectName.empty()) {
        writeLog(kFn, __LINE__, L"uploadUrl or downloadUrl is empty");
        return false;
    }
    writeLog("QXCurlDownloader::uploadFile", __LINE__, L"uploadFile start");
    bool uploaded = QXCurlDownloader::uploadFile(path, grant.url, utility::toUtf8(contentType), stop);
    writeLog(kFn, __LINE__, L"upload end %d", uploaded ? 1 : 0);
    if (!uploaded) return false;
    objectName = grant.objectName;
    return true;
}
