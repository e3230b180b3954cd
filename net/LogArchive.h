// Gathering log tails into one file and packing files into a ZIP archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LogSource {
    std::wstring path;
    uint64_t keepBytes;  // only the newest bytes are taken
};

// Writes, for every source that exists, a header line and its newest bytes. False only when the
// collected file cannot be created.
bool collectLogTails(const std::wstring& collectedPath, const std::vector<LogSource>& sources);
// Packs each file (entry named after the file, deflate, its time stamp); files that cannot be
// opened are skipped. False only when the archive cannot be created.
bool zipFiles(const std::wstring& archivePath, const std::vector<std::wstring>& files);
