// Authenticode checks of the test-signed installers: WinVerifyTrust, and the signer's name.
#include <gtest/gtest.h>

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>
#include <string>
#include <vector>

#include "support/standin_support.h"

namespace {

// The check the downloader makes before it runs an installer: generic Authenticode action,
// revocation over the whole chain, no user interface.
LONG verifyTrust(const std::wstring& file) {
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = file.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

struct StoreCloser {
    void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
struct MessageCloser {
    void operator()(HCRYPTMSG message) const { ::CryptMsgClose(message); }
};
struct CertificateFreer {
    void operator()(PCCERT_CONTEXT certificate) const { ::CertFreeCertificateContext(certificate); }
};

// The signer's display name, read from the embedded signature; empty when there is none.
std::wstring signerName(const std::wstring& file) {
    HCERTSTORE rawStore = nullptr;
    HCRYPTMSG rawMessage = nullptr;
    DWORD encoding = 0, contentType = 0, formatType = 0;
    if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, file.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                            CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, &rawStore,
                            &rawMessage, nullptr)) {
        return {};
    }
    std::unique_ptr<void, StoreCloser> store(rawStore);
    std::unique_ptr<void, MessageCloser> message(rawMessage);

    DWORD size = 0;
    if (!::CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) return {};
    std::vector<BYTE> buffer(size);
    if (!::CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) return {};
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());

    CERT_INFO wanted = {};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    std::unique_ptr<const CERT_CONTEXT, CertificateFreer> certificate(::CertFindCertificateInStore(
        store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
    if (!certificate) return {};
    wchar_t name[256] = {};
    ::CertGetNameStringW(certificate.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    return name;
}

// Wine accepts a signature whose chain ends in a root it does not trust (the test CA is in no
// store), so the maker and the other publisher both pass here; on Windows both would fail with
// CERT_E_UNTRUSTEDROOT unless the test CA were installed. The hash and the presence of a
// signature are checked as on Windows.
TEST(InstallerSignature, WinVerifyTrustAcceptsSignedAndRefusesUnsignedAndTampered) {
    struct Case {
        const wchar_t* file;
        LONG expected;
    };
    const Case cases[] = {
        {L"qxinst_signed.exe", ERROR_SUCCESS},
        {L"qxinst_other.exe", ERROR_SUCCESS},
        {L"qxinst_unsigned.exe", TRUST_E_NOSIGNATURE},
        {L"qxinst_tampered.exe", TRUST_E_BAD_DIGEST},
    };
    for (const Case& c : cases) {
        const std::wstring file = qxtest::signingFile(c.file);
        ASSERT_NE(::GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << qxtest::utf8(file);
        EXPECT_EQ(verifyTrust(file), c.expected) << qxtest::utf8(c.file);
    }
}

TEST(InstallerSignature, SignerNameTellsTheMakerFromAnotherPublisher) {
    struct Case {
        const wchar_t* file;
        const wchar_t* signer;
    };
    const Case cases[] = {
        {L"qxinst_signed.exe", L"QXPlayer Technology Co., Ltd."},
        {L"qxinst_other.exe", L"Other Software Ltd."},
        {L"qxinst_tampered.exe", L"QXPlayer Technology Co., Ltd."},
        {L"qxinst_unsigned.exe", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signerName(qxtest::signingFile(c.file)), c.signer) << qxtest::utf8(c.file);
    }
}

}  // namespace
