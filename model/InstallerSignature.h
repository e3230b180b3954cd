// The installer's Authenticode check: a valid signature whose signer is one of the allowed publishers.
#pragma once

#include <windows.h>

#include <string>

#include "model/InstallerRecord.h"
#include "utility/StopSignal.h"
#include "utility/handle.h"

enum class SignatureVerdict {
    Accepted,
    Unreadable,      // the file cannot be opened for the check
    Untrusted,       // WinVerifyTrust refused it: no signature, wrong hash, untrusted chain
    NoSigner,        // the signature's signer certificate cannot be read
    WrongPublisher,  // validly signed, but not by one of the allowed publishers
    Linked,          // a reparse point, or a file with more than one name: its bytes can change elsewhere
    Unrecorded,      // signed rightly, but not the very file an earlier verified download recorded
    Stopped,         // the process is ending: the check was given up before it had an answer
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
// write, rename or delete the file, so what runs is what was checked. With a stop signal the check and
// the hash end once it is set (the verdict is then Stopped): both take seconds for a large installer, and
// the signature check with its revocation lookups as long as the network lets it.
class VerifiedInstaller {
public:
    explicit VerifiedInstaller(StopSignal stop = {}) : m_stop(stop) {}
    // Opens the file (read sharing only) and checks it through the open handle.
    SignatureCheck open(const std::wstring& path, const std::wstring& allowedList);
    // Checks the file already open as file (opened by its writer, who lets nobody else write to it) through
    // that handle, and holds it on acceptance; path only names it.
    SignatureCheck adopt(utility::UniqueHandle file, const std::wstring& path, const std::wstring& allowedList);
    HANDLE handle() const { return m_file.get(); }
    bool held() const { return m_file.valid(); }
    // Size and SHA-256 of the held file, read through the held handle; false once stopped.
    bool fingerprint(InstallerFingerprint& out) const;
    void release() { m_file.reset(); }
    bool stopped() const { return m_stop.requested(); }

private:
    StopSignal m_stop;
    utility::UniqueHandle m_file;
};

// What the check asks of the system: WinVerifyTrust over the open file, unless set. Wine never looks up a
// revocation, so tests that need a check which never answers put one here. Returns the previous call;
// null restores WinVerifyTrust.
// The call also gives the signer's name from the message it checked, or leaves signer empty.
using TrustCall = LONG (*)(HANDLE file, const wchar_t* path, std::wstring& signer);
TrustCall setTrustCall(TrustCall call);

// The check on its own; the file is let go at once.
SignatureCheck checkInstallerSignature(const std::wstring& path, const std::wstring& allowedList);
