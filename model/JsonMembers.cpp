// Reading members of the maker's JSON documents: parsing with a size limit, typed members, flags.
#include "model/JsonMembers.h"

#include <windows.h>

#include <climits>
#include <new>

#include "model/PlayerConfigReader.h"
#include "utility/ustring.h"

namespace json {

using rapidjson::Value;

// The documents come from the network or from a file anyone may have written: the iterative
// parser keeps deep nesting off the stack, and a size far beyond any real document is refused
// before the parser can run the process out of memory.
bool parseObject(const std::string& text, rapidjson::Document& doc) {
    if (text.size() > kMaxDocumentBytes) return false;
    try {
        doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return !doc.HasParseError() && doc.IsObject();
}

const Value* member(const Value& object, const char* name) {
    Value::ConstMemberIterator it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

const Value* objectMember(const Value& object, const char* name) {
    const Value* value = member(object, name);
    return value != nullptr && value->IsObject() ? value : nullptr;
}

bool readText(const Value& object, const char* name, std::wstring& text, unsigned codePage) {
    const Value* value = member(object, name);
    if (value == nullptr || !value->IsString() || value->GetStringLength() > INT_MAX) return false;
    text = utility::multiByteToWide(value->GetString(), static_cast<int>(value->GetStringLength()), codePage);
    return true;
}

void readIntegerFlag(const Value& object, const char* name, bool& flag) {
    const Value* value = member(object, name);
    if (value == nullptr) return;
    if (value->IsInt64()) {
        flag = value->GetInt64() != 0;
    } else if (value->IsUint64()) {
        flag = true;  // beyond the signed range, so certainly not zero
    }
}

bool readIntegerText(const Value& object, const char* name, std::wstring& text) {
    const Value* value = member(object, name);
    if (value == nullptr) return false;
    if (value->IsInt64()) {
        text = std::to_wstring(value->GetInt64());
    } else if (value->IsUint64()) {
        text = std::to_wstring(value->GetUint64());
    } else {
        return false;
    }
    return true;
}

}  // namespace json
