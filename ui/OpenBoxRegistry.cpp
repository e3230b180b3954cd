// The message texts of the message boxes that are open now, so that one message opens one box.
#include "ui/OpenBoxRegistry.h"

#include <set>

namespace msg {

namespace {

std::set<std::wstring>& openTexts() {
    static std::set<std::wstring> texts;
    return texts;
}

}  // namespace

bool OpenBoxRegistry::add(const std::wstring& text) { return openTexts().insert(text).second; }

void OpenBoxRegistry::remove(const std::wstring& text) { openTexts().erase(text); }

bool OpenBoxRegistry::contains(const std::wstring& text) { return openTexts().count(text) != 0; }

}  // namespace msg
