// The language table of the skin ("multi_language.tsv") and the process-wide text map it fills.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace ui {

class SkinArchive;

// A local table file larger than this is ignored in favour of the archive's.
constexpr unsigned long kMaxLocalLanguageTable = 4ul * 1024 * 1024;
// Longer cells are taken as empty.
constexpr size_t kMaxLanguageCell = 512;

// Fills texts with id -> text of the language column; false (texts untouched) when the bytes are
// no language table. A language missing from the header takes the first language column.
bool parseLanguageTable(const std::string& bytes, const std::wstring& language,
                        std::map<std::wstring, std::wstring>& texts);

// Ids are letters, digits and "_" only.
bool isLanguageId(const std::wstring& id);

class TextMap {
public:
    static TextMap& instance();

    void setLanguage(const std::wstring& current, const std::wstring& fallback);
    // The language in force: the current one, or the fallback when the current one is empty.
    std::wstring language() const;

    // Reads "name" from localFolder when a file of 1 byte to 4 MiB is there, else from the archive
    // (used when longer than 10 bytes), and fills the map. False when no table was taken.
    bool load(const std::wstring& localFolder, SkinArchive* archive, const std::wstring& name);
    bool loadBytes(const std::string& bytes);

    // The text of the id, or false.
    bool find(const std::wstring& id, std::wstring& text) const;
    // The text of the id; a missing id is registered as its own text and returned.
    std::wstring text(const std::wstring& id);
    void clear();

private:
    mutable std::mutex m_mutex;
    std::wstring m_current, m_fallback;
    std::map<std::wstring, std::wstring> m_texts;
};

}  // namespace ui
