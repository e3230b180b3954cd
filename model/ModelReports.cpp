// The model's failure and exit reports, each with the name of the log uploaded for it.
#include "model/WJDownloaderModel.h"
#include "net/LogUpload.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "utility/ustring.h"

namespace {

// Sends one event with a reason and a log name, then flushes the reporter. Install and download
// failures can come here through reportAfterUpload, which supplies the uploaded log's name; exits
// and installs without upload pass an empty name.
void reportWithLogName(const wchar_t* eventKey, const std::wstring& reason, const std::wstring& objectName) {
    std::string reasonText = utility::toUtf8(reason), nameText = utility::toUtf8(objectName);
    QXReporter& reporter = QXReporter::instance();
    reporter.report(eventKey, [reasonText, nameText](rapidjson::Value& properties,
                                                     rapidjson::Document::AllocatorType& a) {
        // StringRef keeps only a pointer, which suits the constant member names; the values are
        // copied with the allocator because the captured strings do not live as long as the
        // document.
        properties.AddMember(rapidjson::StringRef(events::kFailureReason),
                             rapidjson::Value(reasonText.c_str(), static_cast<rapidjson::SizeType>(reasonText.size()), a), a);
        properties.AddMember(rapidjson::StringRef(events::kFailUrl),
                             rapidjson::Value(nameText.c_str(), static_cast<rapidjson::SizeType>(nameText.size()), a), a);
    });
    reporter.flush();
}

// The upload's transfers end with the model's stop: the exit does not wait for a slow service. Its
// report still goes, into the unsent file when the reporter has stopped by then.
void reportAfterUpload(const wchar_t* eventKey, const std::wstring& reason, const std::atomic<bool>* stop) {
    uploadLogFile(
        true, [eventKey, reason](bool, const std::wstring& objectName) { reportWithLogName(eventKey, reason, objectName); },
        stop);
}

}  // namespace

void WJDownloaderModel::reportInstallFail(const std::wstring& reason, bool uploadLog) {
    if (uploadLog) {
        reportAfterUpload(events::kInstallFail, reason, &m_stop);
    } else {
        reportWithLogName(events::kInstallFail, reason, L"");
    }
}

void WJDownloaderModel::reportDownloadFail(const std::wstring& reason) { reportAfterUpload(events::kDownloadFail, reason, &m_stop); }

void WJDownloaderModel::reportExit(const std::wstring& reason) { reportWithLogName(events::kExit, reason, L""); }
