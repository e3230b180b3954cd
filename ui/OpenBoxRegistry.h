// The message texts of the message boxes that are open now, so that one message opens one box.
#pragma once

#include <string>

namespace msg {

// User-interface thread only.
class OpenBoxRegistry {
public:
    // False when a box with this text is open; otherwise the text is registered.
    static bool add(const std::wstring& text);
    static void remove(const std::wstring& text);
    static bool contains(const std::wstring& text);
};

}  // namespace msg
