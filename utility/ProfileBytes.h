// A settings (INI) file edited as bytes: one key's value set in its section, every other byte kept.
#pragma once

#include <string>

namespace utility {

// The file's bytes with key=value in section. Names compare as the profile functions compare them
// (ASCII case ignored, blanks around them ignored); the first line of that key in the first such section
// keeps what stands before its "=" and gets value; a missing key is added after the section's last line
// that is not blank, a missing section at the end, each on a line of its own ending in "\r\n". A UTF-8
// byte-order mark at the start stays. value goes in as it is: it must hold no line break.
std::string setProfileValue(const std::string& file, const std::string& section, const std::string& key,
                            const std::string& value);

// The file begins with a UTF-16 byte-order mark: the profile functions keep it as wide text.
bool isWideProfile(const std::string& file);
// The file begins with a UTF-8 byte-order mark.
bool isUtf8Profile(const std::string& file);

}  // namespace utility
