// Keeps the events that could not be sent in one small file of the user's application-data folder.
#pragma once

#include <string>
#include <vector>

#include "utility/HeldFolder.h"

// The file lives in folder, which must lie below base (trusted); neither the folder nor the file may be a
// link, since this process runs elevated in a folder that the user owns.
class UnsentReportFile {
public:
    UnsentReportFile() = default;
    UnsentReportFile(std::wstring base, std::wstring folder, std::wstring name);

    bool configured() const { return !m_folder.empty(); }
    std::wstring path() const { return m_folder + m_name; }
    // The events kept by an earlier run, oldest first; empty when there is no usable file. A malformed
    // file is discarded.
    std::vector<std::string> load() const;
    // Replaces the file through a temporary one in the same folder; no records removes it.
    bool save(const std::vector<std::string>& records) const;

private:
    void discard(const utility::ufile::HeldFolder& folder, const wchar_t* why) const;

    std::wstring m_base;
    std::wstring m_folder;  // with its trailing backslash
    std::wstring m_name;
};

// "unsent_reports.dat" in the product's folder "downloader" of the user's roaming application data.
UnsentReportFile productUnsentReportFile();
