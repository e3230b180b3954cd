// The current user's trusted roots in the run's Wine prefix, for tests of WinINet's certificate checks.
#include "support/trusted_roots.h"

#include <wincrypt.h>

#include "support/test_support.h"

namespace qxtest {

namespace {

// Names the file by which a child run of this program shows that one of its tests ran.
constexpr wchar_t kChildMarkVariable[] = L"QX_TEST_CHILD_MARK";

// The current user's trusted roots, in the registry of the run's own prefix. Wine's system-store view
// of them does not delete, so the registry store is used directly.
HCERTSTORE openUserRoots() {
    return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

}  // namespace

std::string pemToDer(const std::string& pem) {
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return {};
    std::string der(size, '\0');
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(&der[0]), &size,
                                nullptr, nullptr)) {
        return {};
    }
    der.resize(size);
    return der;
}

void removeUserRoot(const std::string& der) {
    HCERTSTORE store = openUserRoots();
    PCCERT_CONTEXT cert = ::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                         static_cast<DWORD>(der.size()));
    if (store != nullptr && cert != nullptr) {
        PCCERT_CONTEXT found = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
        if (found != nullptr) ::CertDeleteCertificateFromStore(found);
    }
    if (cert != nullptr) ::CertFreeCertificateContext(cert);
    if (store != nullptr) ::CertCloseStore(store, 0);
}

TrustedUserRoot::TrustedUserRoot(const std::string& der) : m_der(der) {
    HCERTSTORE store = openUserRoots();
    if (store == nullptr) return;
    m_added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 nullptr) != FALSE;
    // Closing writes the store out, where processes started from now on see it.
    ::CertCloseStore(store, 0);
}

TrustedRootsTurn::TrustedRootsTurn() : m_mutex(::CreateMutexW(nullptr, FALSE, L"qx_tests_trusted_roots")) {
    m_owned = m_mutex && ::WaitForSingleObject(m_mutex.get(), 120000) != WAIT_TIMEOUT;
}

TrustedRootsTurn::~TrustedRootsTurn() {
    if (m_owned) ::ReleaseMutex(m_mutex.get());
}

int runChildSuite(const std::string& suite, DWORD timeoutMs) {
    wchar_t self[MAX_PATH] = {};
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return -1;
    TempDir dir;
    const std::wstring mark = dir.file(L"child.ran");
    ::SetEnvironmentVariableW(kChildMarkVariable, mark.c_str());
    const std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=" +
                              std::wstring(suite.begin(), suite.end()) + L".* --gtest_also_run_disabled_tests";
    const int code = runProcess(line, timeoutMs);
    ::SetEnvironmentVariableW(kChildMarkVariable, nullptr);
    return code == 0 && !fileExists(mark) ? -2 : code;
}

void markChildRan() {
    wchar_t mark[MAX_PATH] = {};
    DWORD length = ::GetEnvironmentVariableW(kChildMarkVariable, mark, MAX_PATH);
    if (length > 0 && length < MAX_PATH) writeFile(mark, "ran");
}

}  // namespace qxtest
