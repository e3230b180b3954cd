// The skin: a 7z archive held in memory (normally a resource of the executable), files extracted on demand.
#include "ui/SkinArchive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "utility/log.h"

extern "C" {
#include <7z/7z.h>
#include <7z/7zCrc.h>
}

namespace ui {

namespace {

// Serves files from a 7z archive that already lies in memory, using the 7z decoder library through
// a small stream of callbacks. open parses the headers and maps each normalised path to its entry
// number; read looks the path up and extracts the entry, keeping the last decoded block for the
// next call. Both hold the mutex, as they change the stream position and that block. Before a
// successful open, lookups find nothing and read returns false.
void* allocate(ISzAllocPtr, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void release(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kAlloc = {allocate, release};

// The decoder's look-ahead stream straight over the bytes in memory: nothing is copied.
struct MemoryStream {
    // Has to stay the first member: the decoder passes back only the address of vt, and self casts
    // that to the whole struct.
    ILookInStream vt;
    const Byte* data;
    size_t size;
    size_t pos;
};

MemoryStream* self(ILookInStreamPtr p) {
    return reinterpret_cast<MemoryStream*>(const_cast<ILookInStream*>(p));
}

SRes look(ILookInStreamPtr p, const void** buf, size_t* size) {
    MemoryStream* s = self(p);
    size_t left = s->size - s->pos;
    // Look leaves pos where it is; the decoder calls Skip for what it has used. At the end the
    // size becomes 0, which means end of input and is no error.
    if (*size > left) *size = left;
    *buf = s->data + s->pos;
    return SZ_OK;
}

SRes skip(ILookInStreamPtr p, size_t offset) {
    MemoryStream* s = self(p);
    // Compared with the remainder rather than added to pos, so a huge offset cannot overflow and
    // pos never exceeds size.
    if (offset > s->size - s->pos) return SZ_ERROR_INPUT_EOF;
    s->pos += offset;
    return SZ_OK;
}

SRes readBytes(ILookInStreamPtr p, void* buf, size_t* size) {
    MemoryStream* s = self(p);
    size_t left = s->size - s->pos;
    // A read past the end is shortened and still succeeds; the caller learns the real count from
    // *size.
    if (*size > left) *size = left;
    std::memcpy(buf, s->data + s->pos, *size);
    s->pos += *size;
    return SZ_OK;
}

SRes seek(ILookInStreamPtr p, Int64* pos, ESzSeek origin) {
    MemoryStream* s = self(p);
    Int64 base = origin == SZ_SEEK_SET ? 0 : origin == SZ_SEEK_CUR ? static_cast<Int64>(s->pos)
                                                                   : static_cast<Int64>(s->size);
    Int64 target = base + *pos;
    // The end itself is a valid position. With 100 bytes, SZ_SEEK_END and -32 lands on 68, while
    // +1 fails and leaves pos unchanged.
    if (target < 0 || target > static_cast<Int64>(s->size)) return SZ_ERROR_INPUT_EOF;
    s->pos = static_cast<size_t>(target);
    *pos = target;
    return SZ_OK;
}

}  // namespace

// A solid block is decoded whole on its first read and kept for the next ones. Each block has its own, so
// that reading from one never throws another away: the interface at 1.0 reads the first block only, a
// scaled one the double-size pictures' blocks too.
struct DecodedBlock {
    UInt32 index = 0xFFFFFFFF;
    Byte* data = nullptr;
    size_t size = 0;
};

struct SkinArchive::State {
    MemoryStream stream{};
    CSzArEx db;
    std::vector<DecodedBlock> blocks;  // by folder (solid block) index

    State() { SzArEx_Init(&db); }
    ~State() {
        for (DecodedBlock& block : blocks) release(&kAlloc, block.data);
        SzArEx_Free(&db, &kAlloc);
    }
};

SkinArchive::SkinArchive() = default;
SkinArchive::~SkinArchive() { close(); }

// Takes no lock: open calls it with m_mutex already held, and a std::mutex must not be locked
// twice by one thread.
void SkinArchive::close() {
    m_state.reset();
    m_index.clear();
}

std::wstring SkinArchive::normalise(const std::wstring& path) {
    std::wstring out;
    out.reserve(path.size());
    for (wchar_t c : path) {
        // Makes the index key: "\Common9\\Btn.PNG" becomes "common9/btn.png". Leading and repeated
        // slashes go, and only A to Z are lowered.
        if (c == L'\\') c = L'/';
        if (c == L'/' && (out.empty() || out.back() == L'/')) continue;  // "./" style doubles are harmless
        out += (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    }
    return out;
}

bool SkinArchive::open(const void* data, size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    close();
    static const bool crcReady = (CrcGenerateTable(), true);
    (void)crcReady;
    auto state = std::make_unique<State>();
    state->stream.vt.Look = look;
    state->stream.vt.Skip = skip;
    state->stream.vt.Read = readBytes;
    state->stream.vt.Seek = seek;
    state->stream.data = static_cast<const Byte*>(data);
    state->stream.size = size;
    SRes result = SzArEx_Open(&state->db, &state->stream.vt, &kAlloc, &kAlloc);
    if (result != SZ_OK) {
        writeLog("SkinArchive::open", __LINE__, L"skin archive unreadable. error = %d", result);
        return false;
    }
    std::vector<UInt16> name;
    for (UInt32 i = 0; i < state->db.NumFiles; ++i) {
        if (SzArEx_IsDir(&state->db, i)) continue;
        size_t length = SzArEx_GetFileNameUtf16(&state->db, i, nullptr);
        name.assign(length, 0);
        SzArEx_GetFileNameUtf16(&state->db, i, name.data());
        std::wstring path(name.begin(), name.end() - 1);
        m_index[normalise(path)] = i;
    }
    state->blocks.resize(state->db.db.NumFolders);
    m_state = std::move(state);
    return true;
}

bool SkinArchive::openResource(HMODULE module, const wchar_t* type, UINT id) {
    HRSRC found = ::FindResourceExW(module, type, MAKEINTRESOURCEW(id),
                                    MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    // Mind the order of arguments: FindResourceW takes the name before the type, FindResourceExW
    // the type before the name.
    if (found == nullptr) found = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
    HGLOBAL loaded = found != nullptr ? ::LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr) {
        writeLog("SkinArchive::openResource", __LINE__, L"skin resource %u not found. error = %lu", id,
                 ::GetLastError());
        return false;
    }
    return open(data, ::SizeofResource(module, found));
}

bool SkinArchive::contains(const std::wstring& path) const {
    return m_index.count(normalise(path)) != 0;
}

bool SkinArchive::read(const std::wstring& path, std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_index.find(normalise(path));
    if (!m_state || it == m_index.end()) return false;
    const UInt32 folder = m_state->db.FileToFolder[it->second];
    if (folder >= m_state->blocks.size()) {  // an empty file belongs to no block
        bytes.clear();
        return true;
    }
    DecodedBlock& block = m_state->blocks[folder];
    size_t offset = 0, length = 0;
    SRes result = SzArEx_Extract(&m_state->db, &m_state->stream.vt, it->second, &block.index, &block.data,
                                 &block.size, &offset, &length, &kAlloc, &kAlloc);
    if (result != SZ_OK) {
        writeLog("SkinArchive::read", __LINE__, L"skin file %s unreadable. error = %d", path.c_str(), result);
        return false;
    }
    bytes.assign(reinterpret_cast<const char*>(block.data) + offset, length);
    return true;
}

size_t SkinArchive::blockCount() const { return m_state ? m_state->blocks.size() : 0; }

size_t SkinArchive::decodedBytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t total = 0;
    if (m_state) {
        for (const DecodedBlock& block : m_state->blocks) total += block.data != nullptr ? block.size : 0;
    }
    return total;
}

void SkinArchive::releaseBlocks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_state) return;
    for (DecodedBlock& block : m_state->blocks) {
        release(&kAlloc, block.data);
        block = DecodedBlock();
    }
}

std::vector<std::wstring> SkinArchive::fileNames() const {
    // The index is sorted by path; pairs with the entry number in front sort back into archive
    // order.
    std::vector<std::pair<unsigned, std::wstring>> ordered;
    for (const auto& entry : m_index) ordered.emplace_back(entry.second, entry.first);
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::wstring> names;
    for (auto& entry : ordered) names.push_back(std::move(entry.second));
    return names;
}

}  // namespace ui
