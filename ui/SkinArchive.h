// The skin: a 7z archive held in memory (normally a resource of the executable), files extracted on demand.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ui {

class SkinArchive {
public:
    SkinArchive();
    ~SkinArchive();
    SkinArchive(const SkinArchive&) = delete;
    SkinArchive& operator=(const SkinArchive&) = delete;

    // The bytes are not copied: they must outlive the archive (a resource lives as long as its module).
    bool open(const void* data, size_t size);
    // Finds the resource of the given type and id (Simplified Chinese first, then any language).
    bool openResource(HMODULE module, const wchar_t* type, UINT id);
    bool isOpen() const { return m_state != nullptr; }

    // Paths are relative; slashes and backslashes are the same, letter case does not matter.
    bool contains(const std::wstring& path) const;
    bool read(const std::wstring& path, std::string& bytes);
    // Every file in the archive with forward slashes, in archive order.
    std::vector<std::wstring> fileNames() const;
    // The solid blocks, how many bytes of them are decoded and held now, and giving those back (the next
    // read decodes its block again).
    size_t blockCount() const;
    size_t decodedBytes();
    void releaseBlocks();

    static std::wstring normalise(const std::wstring& path);

private:
    struct State;
    void close();

    std::unique_ptr<State> m_state;
    std::map<std::wstring, unsigned> m_index;
    std::mutex m_mutex;  // the decoded solid blocks are kept between reads
};

}  // namespace ui
