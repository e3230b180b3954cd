// Reading members of the maker's JSON documents: parsing with a size limit, typed members, flags.
#pragma once

#include <rapidjson/document.h>

#include <string>

namespace json {

// The text parsed into doc; false when it is beyond the documents' size limit (kMaxDocumentBytes),
// malformed or not an object.
bool parseObject(const std::string& text, rapidjson::Document& doc);
const rapidjson::Value* member(const rapidjson::Value& object, const char* name);
// The member "name" when it is an object, else null.
const rapidjson::Value* objectMember(const rapidjson::Value& object, const char* name);
// A string member converted from the code page; false, and text untouched, for anything else.
bool readText(const rapidjson::Value& object, const char* name, std::wstring& text, unsigned codePage = 65001);
// An integer member as a flag, true when non-zero; anything else leaves the flag.
void readIntegerFlag(const rapidjson::Value& object, const char* name, bool& flag);
// An integer member as its decimal text; false, and text untouched, for anything else.
bool readIntegerText(const rapidjson::Value& object, const char* name, std::wstring& text);

}  // namespace json
