// The installer's Authenticode check: a valid signature whose signer is one of the allowed publishers.
#include "model/InstallerSignature.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <process.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "utility/crypto.h"
#include "utility/log.h"

namespace {

// Accepts an installer only when Windows trusts its signature and the signer's name is on the
// allowed list. VerifiedInstaller::open takes a handle that blocks changes, rules out links, then
// runs verifyTrust, readSigner and publisherAllowed in that order, stopping at the first failure.
// The handle survives only an accepted check, and fingerprint reads through it afterwards. The
// small closer types release the certificate store, message and certificate on every return.
struct StoreCloser {
    void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
struct MessageCloser {
    void operator()(HCRYPTMSG message) const { ::CryptMsgClose(message); }
};
struct CertificateFreer {
    void operator()(PCCERT_CONTEXT certificate) const { ::CertFreeCertificateContext(certificate); }
};

// The subject name of the signature's first signer, found in the signed message's own certificates
// by its issuer and serial number; false when any step fails.
bool readSigner(HCRYPTMSG message, std::wstring& signer) {
    DWORD size = 0;
    if (message == nullptr || !::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size == 0) {
        return false;
    }
    std::vector<BYTE> buffer(size);
    if (!::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) return false;
    const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
    std::unique_ptr<void, StoreCloser> store(
        ::CertOpenStore(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, message));
    if (!store) return false;

    CERT_INFO wanted = {};
    wanted.Issuer = info->Issuer;
    wanted.SerialNumber = info->SerialNumber;
    std::unique_ptr<const CERT_CONTEXT, CertificateFreer> certificate(::CertFindCertificateInStore(
        store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
    if (!certificate) return false;
    wchar_t name[512] = {};
    if (::CertGetNameStringW(certificate.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512) <= 1) {
        return false;
    }
    signer = name;
    return true;
}

std::atomic<TrustCall> g_trustCall{nullptr};

// WinVerifyTrust over the open file: generic Authenticode action, revocation over the whole chain, no
// user interface. The signer is read from the signed message that the check itself loaded through the
// handle, never from the file's path, which may lead elsewhere by then (left empty when it cannot be
// read). The state is closed again on every path.
LONG verifyTrust(HANDLE file, const wchar_t* path, std::wstring& signer) {
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = path;
    fileInfo.hFile = file;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (result == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData);
        if (provider == nullptr || !readSigner(provider->hMsg, signer)) signer.clear();
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

// One check on a thread of its own, with its own copy of all it needs: given up, it still ends by itself
// once the system answers, and nobody waits for that.
struct TrustJob {
    TrustCall call = nullptr;
    utility::UniqueHandle file;
    std::wstring path;
    std::wstring signer;
    LONG result = 0;
    utility::UniqueHandle done;
};

unsigned __stdcall trustThread(void* raw) {
    std::shared_ptr<TrustJob> job = *static_cast<std::shared_ptr<TrustJob>*>(raw);
    delete static_cast<std::shared_ptr<TrustJob>*>(raw);
    job->result = job->call(job->file.get(), job->path.c_str(), job->signer);
    job->file.reset();  // let go before telling: the caller may delete the file at once
    ::SetEvent(job->done.get());
    return 0;
}

// WinVerifyTrust cannot be interrupted, and its revocation lookups over the network take as long as the
// system's retrieval time-outs allow. With a stop event it runs on a thread of its own, and the stop ends
// the wait for it (stopped is then true).
LONG verifyTrustUnlessStopped(HANDLE file, const std::wstring& path, HANDLE stopEvent, std::wstring& signer,
                              bool& stopped) {
    stopped = false;
    TrustCall call = g_trustCall.load();
    if (call == nullptr) call = &verifyTrust;
    if (stopEvent == nullptr) return call(file, path.c_str(), signer);
    auto job = std::make_shared<TrustJob>();
    job->call = call;
    job->path = path;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), file, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return call(file, path.c_str(), signer);
    }
    job->file.reset(copy);
    job->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto* handOver = new std::shared_ptr<TrustJob>(job);
    const uintptr_t thread = job->done ? _beginthreadex(nullptr, 0, &trustThread, handOver, 0, nullptr) : 0;
    if (thread == 0) {
        delete handOver;
        return call(file, path.c_str(), signer);
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
    const HANDLE waits[] = {job->done.get(), stopEvent};
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
        signer = job->signer;
        return job->result;
    }
    stopped = true;
    return static_cast<LONG>(ERROR_CANCELLED);
}

}  // namespace

bool publisherAllowed(const std::wstring& signer, const std::wstring& allowedList) {
    // Without this, an empty signer would match the empty piece in a list such as "A||B".
    if (signer.empty()) return false;
    size_t begin = 0;
    // For "A|B" begin goes 0, 2, 4 and the loop ends past size 3. Each piece is compared whole, so
    // a signer "A" does not match an entry "AB".
    while (begin <= allowedList.size()) {
        size_t end = allowedList.find(L'|', begin);
        if (end == std::wstring::npos) end = allowedList.size();
        if (allowedList.compare(begin, end - begin, signer) == 0) return true;
        begin = end + 1;
    }
    return false;
}

SignatureCheck VerifiedInstaller::open(const std::wstring& path, const std::wstring& allowedList) {
    static const char kFn[] = "WJDownloaderModel::checkFileSign";
    // Read sharing only: while this handle is open nobody can write, rename or delete the file. A link
    // is opened as itself, never followed.
    utility::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        SignatureCheck check;
        check.trustStatus = static_cast<LONG>(::GetLastError());
        writeLog(kFn, __LINE__, L"open for sign check failed %s %d", path.c_str(), check.trustStatus);
        m_file.reset();
        return check;
    }
    return adopt(std::move(file), path, allowedList);
}

SignatureCheck VerifiedInstaller::adopt(utility::UniqueHandle file, const std::wstring& path,
                                        const std::wstring& allowedList) {
    static const char kFn[] = "WJDownloaderModel::checkFileSign";
    SignatureCheck check;
    m_file = std::move(file);
    if (!m_file) {
        check.trustStatus = static_cast<LONG>(ERROR_INVALID_HANDLE);
        writeLog(kFn, __LINE__, L"open for sign check failed %s %d", path.c_str(), check.trustStatus);
        return check;
    }
    // A second name would let anyone write the same bytes through a path this handle does not hold.
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(m_file.get(), &info) || info.nNumberOfLinks != 1 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        check.verdict = SignatureVerdict::Linked;
        check.trustStatus = static_cast<LONG>(TRUST_E_SUBJECT_NOT_TRUSTED);
        writeLog(kFn, __LINE__, L"installer is a link or has several names: %s", path.c_str());
        m_file.reset();
        return check;
    }
    bool stopped = false;
    check.trustStatus = verifyTrustUnlessStopped(m_file.get(), path, m_stop.event, check.signer, stopped);
    if (stopped) {
        check.verdict = SignatureVerdict::Stopped;
        writeLog(kFn, __LINE__, L"sign check stopped %s", path.c_str());
    } else if (check.trustStatus != ERROR_SUCCESS) {
        check.verdict = SignatureVerdict::Untrusted;
        writeLog(kFn, __LINE__, L"sign verify failed 0x%08X", static_cast<unsigned>(check.trustStatus));
    } else if (check.signer.empty()) {
        check.verdict = SignatureVerdict::NoSigner;
        writeLog(kFn, __LINE__, L"signer not readable %d", static_cast<int>(::GetLastError()));
    } else if (!publisherAllowed(check.signer, allowedList)) {
        check.verdict = SignatureVerdict::WrongPublisher;
        writeLog(kFn, __LINE__, L"signer not allowed: %s", check.signer.c_str());
    } else {
        check.verdict = SignatureVerdict::Accepted;
    }
    if (!check.accepted()) m_file.reset();
    return check;
}

bool VerifiedInstaller::fingerprint(InstallerFingerprint& out) const {
    if (!m_file) return false;
    return utility::sha256OfFile(m_file.get(), out.size, out.sha256, m_stop.flag);
}

TrustCall setTrustCall(TrustCall call) { return g_trustCall.exchange(call); }

SignatureCheck checkInstallerSignature(const std::wstring& path, const std::wstring& allowedList) {
    // Destroyed on return, so the verdict covers the file only up to then. A caller that goes on
    // to start the installer needs a VerifiedInstaller of its own.
    VerifiedInstaller installer;
    return installer.open(path, allowedList);
}
