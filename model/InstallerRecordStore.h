// The verified installers' records under the product's key in HKLM, and the checks that use them.
#pragma once

#include <string>

#include "model/InstallerSignature.h"

// HKLM\<the product's key>\VerifiedInstallers: one value per installer file name, "<size> <sha256>".
// Only administrators can write there, unlike the install folder the installer lies in.
bool readInstallerRecord(const std::wstring& installerName, std::wstring& text);
bool writeInstallerRecord(const std::wstring& installerName, const std::wstring& text);
bool forgetInstallerRecord(const std::wstring& installerName);

// Opens the installer, checks its signature and its bytes against the record of its name, all through
// the one handle; on acceptance the handle stays held until the caller has started the installer. A stop
// of the holder's signal ends it with the verdict Stopped.
SignatureCheck openRecordedInstaller(VerifiedInstaller& held, const std::wstring& path, const std::wstring& allowedList);

// A download that has just been joined: checks it through joined, the handle its bytes were written
// through and that nobody else could write, rename or delete through since, and records its size and
// digest under its name while that handle is still held. Accepted only when both the check and the
// record succeeded; Stopped when the stop came first.
SignatureCheck recordDownloadedInstaller(utility::UniqueHandle joined, const std::wstring& path,
                                         const std::wstring& allowedList, StopSignal stop = {});
// The same for a file opened here, as an earlier elevated run left it (tests set up records with it).
SignatureCheck recordDownloadedInstaller(const std::wstring& path, const std::wstring& allowedList,
                                         StopSignal stop = {});
