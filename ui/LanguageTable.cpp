// The language table of the skin ("multi_language.tsv") and the process-wide text map it fills.
#include "ui/LanguageTable.h"

#include <windows.h>

#include <vector>

#include "ui/SkinArchive.h"
#include "utility/FileHandle.h"
#include "utility/log.h"
#include "utility/ustring.h"

namespace ui {

namespace {

using Row = std::vector<std::wstring>;

// Cuts the bytes into rows at line breaks and into cells at tabs. Separators before a row are
// skipped as a run, so blank lines give no row, and a line that starts with a tab begins at its
// first filled cell.
std::vector<Row> splitRows(const std::string& bytes) {
    std::vector<Row> rows;
    size_t pos = 0;
    while (pos < bytes.size()) {
        while (pos < bytes.size() && (bytes[pos] == '\t' || bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;
        if (pos >= bytes.size()) break;
        size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = bytes.size();
        Row row;
        size_t cellStart = pos;
        for (;;) {
            size_t tab = bytes.find('\t', cellStart);
            // A tab found beyond the line's end belongs to a later row, so the cell stops at the
            // line's end instead.
            size_t cellEnd = (tab == std::string::npos || tab > end) ? end : tab;
            std::wstring cell = utility::fromUtf8(bytes.substr(cellStart, cellEnd - cellStart));
            // The limit is checked after conversion, in wide characters. The emptied cell is still
            // pushed, so the cells after it keep their column numbers.
            if (cell.size() > kMaxLanguageCell) cell.clear();
            row.push_back(std::move(cell));
            // A tab just before the line's end starts one more, empty cell: "a", tab, "b", tab
            // gives three cells.
            if (cellEnd == end) break;
            cellStart = cellEnd + 1;
        }
        rows.push_back(std::move(row));
        pos = end;
    }
    return rows;
}

}  // namespace

bool isLanguageId(const std::wstring& id) {
    if (id.empty()) return false;
    for (wchar_t c : id) {
        bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
        if (!ok) return false;
    }
    return true;
}

// Row 0 names the languages and row 1 must carry "language_name" in column 1. Texts start at row
// 2, with the id in column 1.
bool parseLanguageTable(const std::string& bytes, const std::wstring& language,
                        std::map<std::wstring, std::wstring>& texts) {
    std::vector<Row> rows = splitRows(bytes);
    if (rows.size() < 2 || rows[0].size() < 2 || rows[1].size() < 2 || rows[1][1] != L"language_name") {
        return false;
    }
    size_t column = 2;
    for (size_t i = 0; i < rows[0].size(); ++i) {
        if (rows[0][i] == language) {
            column = i;
            break;
        }
    }
    for (size_t r = 2; r < rows.size(); ++r) {
        const Row& row = rows[r];
        // Rows too short to reach the column are skipped, an empty cell is stored as an empty
        // text, and a repeated id keeps its last row.
        if (row.size() > column && isLanguageId(row[1])) texts[row[1]] = row[column];
    }
    return true;
}

TextMap& TextMap::instance() {
    static TextMap map;
    return map;
}

void TextMap::setLanguage(const std::wstring& current, const std::wstring& fallback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = current;
    m_fallback = fallback;
}

std::wstring TextMap::language() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current.empty() ? m_fallback : m_current;
}

bool TextMap::loadBytes(const std::string& bytes) {
    std::map<std::wstring, std::wstring> texts;
    // Parsing goes into a local map before the lock is taken: language() locks the same
    // non-recursive mutex, and a rejected table leaves the old texts in place.
    if (!parseLanguageTable(bytes, language(), texts)) {
        writeLog("TextMap::loadBytes", __LINE__, L"language table ignored: no language_name row");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The whole map is replaced, so ids that text() registered earlier are dropped too.
    m_texts = std::move(texts);
    return true;
}

bool TextMap::load(const std::wstring& localFolder, SkinArchive* archive, const std::wstring& name) {
    std::string bytes;
    utility::FileHandle local;
    if (!localFolder.empty() && local.openRead(localFolder + name) && local.size() >= 1 &&
        local.size() <= kMaxLocalLanguageTable) {
        bytes.resize(local.size());
        // A local file that was read in full decides the result: if its table is rejected, the
        // archive is not tried. A short read does go on to the archive.
        if (local.read(&bytes[0], local.size()) == local.size()) return loadBytes(bytes);
        bytes.clear();
    }
    local.close();
    if (archive == nullptr || !archive->read(name, bytes) || bytes.size() <= 10) {
        writeLog("TextMap::load", __LINE__, L"language table %s missing", name.c_str());
        return false;
    }
    return loadBytes(bytes);
}

bool TextMap::find(const std::wstring& id, std::wstring& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_texts.find(id);
    if (it == m_texts.end()) return false;
    text = it->second;
    return true;
}

std::wstring TextMap::text(const std::wstring& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // emplace leaves an existing entry alone and otherwise stores the id as its own text, after
    // which find() succeeds for that id as well.
    return m_texts.emplace(id, id).first->second;
}

void TextMap::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.clear();
}

}  // namespace ui
