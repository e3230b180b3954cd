// The installer's Authenticode check: a valid signature whose signer is one of the allowed publishers.
#pragma once

#include <windows.h>

#include <string>

#include "model/InstallerRecord.h"
#include "utility/handle.h"

enum class SignatureVerdict {
    Accepted,
    Unreadable,      // the file cannot be opened for the check
    Untrusted,       // WinVerifyTrust refused it: no signature, wrong hash, untrusted chain
    NoSigner,        // the signature's signer certificate cannot be read
    WrongPublisher,  // validly signed, but not by one of the allowed publishers
    Linked,          // a reparse point, or a file with more than one name: its bytes can change elsewhere
    Unrecorded,      // signed rightly, but not the very file an earlier verified download recorded
};

struct SignatureCheck {
    SignatureVerdict verdict = SignatureVerdict::Unreadable;
    LONG trustStatus = 0;  // WinVerifyTrust's answer, or the system error of the open
    std::wstring signer;   // the signer certificate's subject name, when it could be read
    bool accepted() const { return verdict == SignatureVerdict::Accepted; }
};

// True when signer equals one of the names of the "|"-separated list exactly; empty names never match.
bool publisherAllowed(const std::wstring& signer, const std::wstring& allowedList);

// An installer held open from its check until it has been started: while the handle lives, nobody can
// write, rename or delete the file, so what runs is what was checked.
class VerifiedInstaller {
public:
    // Opens the file (read sharing only) and checks it through the open handle.
    SignatureCheck open(const std::wstring& path, const std::wstring& allowedList);
    // Checks the file already open as file (opened by its writer, who lets nobody else write to it) through
    // that handle, and holds it on acceptance; path only names it.
    SignatureCheck adopt(utility::UniqueHandle file, const std::wstring& path, const std::wstring& allowedList);
    HANDLE handle() const { return m_file.get(); }
    bool held() const { return m_file.valid(); }
    // Size and SHA-256 of the held file, read through the held handle.
    bool fingerprint(InstallerFingerprint& out) const;
    void release() { m_file.reset(); }

private:
    utility::UniqueHandle m_file;
};

// The check on its own; the file is let go at once.
SignatureCheck checkInstallerSignature(const std::wstring& path, const std::wstring& allowedList);
