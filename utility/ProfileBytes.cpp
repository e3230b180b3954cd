// A settings (INI) file edited as bytes: one key's value set in its section, every other byte kept.
#include "utility/ProfileBytes.h"

#include <vector>

namespace utility {

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trimBlanks(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// One line: where it starts, its text without the line end, and where the next one starts.
struct Line {
    size_t begin, textEnd, end;
};

std::vector<Line> linesOf(const std::string& file, size_t from) {
    std::vector<Line> lines;
    size_t begin = from;
    while (begin < file.size()) {
        size_t newline = file.find('\n', begin);
        size_t end = newline == std::string::npos ? file.size() : newline + 1;
        size_t textEnd = newline == std::string::npos ? file.size() : newline;
        if (textEnd > begin && file[textEnd - 1] == '\r') --textEnd;
        lines.push_back({begin, textEnd, end});
        begin = end;
    }
    return lines;
}

// The section's name when the line is a section header ("[name]" after blanks), else false.
bool sectionName(const std::string& text, std::string& name) {
    const std::string line = trimBlanks(text);
    if (line.empty() || line[0] != '[') return false;
    const size_t close = line.find(']');
    name = trimBlanks(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

}  // namespace

bool isWideProfile(const std::string& file) {
    return file.size() >= 2 && ((file[0] == '\xFF' && file[1] == '\xFE') || (file[0] == '\xFE' && file[1] == '\xFF'));
}

bool isUtf8Profile(const std::string& file) { return file.compare(0, 3, kUtf8Mark) == 0; }

std::string setProfileValue(const std::string& file, const std::string& section, const std::string& key,
                            const std::string& value) {
    const std::vector<Line> lines = linesOf(file, isUtf8Profile(file) ? 3 : 0);
    bool inSection = false, found = false;
    size_t insertAt = std::string::npos;  // after the section's last line that is not blank
    for (const Line& line : lines) {
        const std::string text = file.substr(line.begin, line.textEnd - line.begin);
        std::string name;
        if (sectionName(text, name)) {
            if (found) break;  // only the first section of that name counts
            inSection = sameName(name, section);
            found = inSection;
            if (inSection) insertAt = line.end;
            continue;
        }
        if (!inSection) continue;
        const size_t equals = text.find('=');
        if (equals != std::string::npos && sameName(trimBlanks(text.substr(0, equals)), key)) {
            const size_t valueBegin = line.begin + equals + 1;
            return file.substr(0, valueBegin) + value + file.substr(line.textEnd);
        }
        if (!trimBlanks(text).empty()) insertAt = line.end;
    }
    const std::string entry = key + "=" + value + "\r\n";
    if (found) {
        // The section's last line may be the file's last, without a line end of its own.
        const bool ended = insertAt > 0 && file[insertAt - 1] == '\n';
        return file.substr(0, insertAt) + (ended ? "" : "\r\n") + entry + file.substr(insertAt);
    }
    std::string out = file;
    if (!out.empty() && out.back() != '\n' && out != kUtf8Mark) out += "\r\n";
    return out + "[" + section + "]\r\n" + entry;
}

}  // namespace utility
