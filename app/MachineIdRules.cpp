// Rules of the machine identifier, apart from the registry, files and adapters that feed them.
#include "app/MachineIdRules.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "utility/crypto.h"
#include "utility/ustring.h"

namespace machineid {

// Builds, checks and unpacks identifiers as plain strings, each function working from its
// arguments alone, so the caller decides which source goes first. One pair belongs together: what
// protectedPlain appends before encryption, acceptDecrypted verifies and removes afterwards, so
// their positions must change together. The remaining functions make candidates from adapters,
// file bytes or a seed, and the length rule here decides which are usable.
bool isValid(const std::string& identifier) { return utility::removeSpaces(identifier).size() >= 30; }

std::string protectedPlain(const std::string& identifier) {
    // Position 20 needs at least 21 characters. The empty result makes aes_encrypt refuse, so
    // nothing is stored.
    if (identifier.size() <= 20) return {};
    return identifier + identifier[6] + identifier[12] + identifier[20];
}

std::string acceptDecrypted(const std::string& plain) {
    size_t n = plain.size();
    if (n <= 30) return {};
    // A 32-character identifier arrives as 35, with its check characters at 32, 33 and 34.
    if (plain[6] != plain[n - 3] || plain[12] != plain[n - 2] || plain[20] != plain[n - 1]) return {};
    // Blank or repeated text passes the check characters too; it is no identifier.
    std::string identifier = plain.substr(0, n - 3);
    return isValid(identifier) ? identifier : std::string();
}

std::string joinedAdapterText(const std::vector<AdapterAddress>& addresses) {
    std::vector<std::string> texts;
    for (const auto& address : addresses) {
        if (std::all_of(address.begin(), address.end(), [](unsigned char b) { return b == 0; })) continue;
        char text[13];
        snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2], address[3],
                 address[4], address[5]);
        texts.push_back(text);
    }
    // Without sorting, the same adapters listed in another order would give another digest.
    std::sort(texts.begin(), texts.end());
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) joined += (i == 0 ? "" : "|") + texts[i];
    return joined;
}

std::string hardwareForm(const std::vector<AdapterAddress>& addresses) {
    std::string joined = joinedAdapterText(addresses);
    if (joined.empty()) return {};
    // Hex digits contain no bar, so bars plus one is the adapter count: two adapters give "2-",
    // ten give "a-".
    size_t count = std::count(joined.begin(), joined.end(), '|') + 1;
    std::string digest = utility::md5Hex(joined);
    if (digest.empty()) return {};
    if (count < 2) return digest;
    char prefix[16];
    snprintf(prefix, sizeof(prefix), "%x-", static_cast<unsigned>(count));
    return prefix + digest;
}

std::string identifierFromDataFile(const std::string& bytes) {
    std::string head = bytes.substr(0, 128);
    if (head.size() <= 30) return {};
    // At two bytes a character, 128 bytes make 64; an odd last byte is dropped.
    std::wstring text(head.size() / 2, L'\0');
    memcpy(&text[0], head.data(), text.size() * 2);
    text = text.substr(0, text.find(L'\0'));
    std::string ansi = utility::wideToMultiByte(text.c_str(), static_cast<int>(text.size()), CP_ACP);
    return isValid(ansi) ? ansi : std::string();
}

// The same seed repeats the same digits. Their 32 characters pass isValid.
std::string randomDigits(unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> digit(0, 9);
    std::string digits;
    for (int i = 0; i < 32; ++i) digits += static_cast<char>('0' + digit(generator));
    return digits;
}

}  // namespace machineid
