// Shared parts of the stand-in programs: command-line words, environment, journal, staying up.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace standin {

// Splits at blanks outside double quotes. Quotes are dropped and backslashes kept as they are,
// so -path="C:\Program Files\QX\" gives -path=C:\Program Files\QX\ (with its final backslash),
// which the C runtime's rules would have read as an escaped quote.
std::vector<std::wstring> splitWords(const wchar_t* commandLine);
// The words after the program's own name.
std::vector<std::wstring> programArguments();

std::wstring environment(const wchar_t* name);
// The variable as a decimal number, or fallback when it is unset or not a number.
long long environmentNumber(const wchar_t* name, long long fallback);

std::wstring ownPath();
std::wstring ownFileName();
std::wstring ownFolder();

std::string toUtf8(const std::wstring& text);

// One record of the journal: a JSON object on one line, appended to the file named by
// QX_STANDIN_JOURNAL (nothing is written when it is unset). Each record starts with the
// program's file name, its process id and the event.
class Record {
public:
    explicit Record(const char* event);
    Record& text(const char* key, const std::wstring& value);
    Record& number(const char* key, long long value);
    Record& flag(const char* key, bool value);
    Record& null(const char* key);
    Record& texts(const char* key, const std::vector<std::wstring>& values);
    void write() const;

private:
    void key(const char* name);
    std::string m_json;
};

// The life of a resident program: writes the "start" record (completed with "window") once it
// can be told to exit, stays up until its quit event is set or its window gets WM_CLOSE, then
// writes an "exit" record with "reason" ("event" or "close"). Returns the exit code, 0.
int runResident(Record& start);

}  // namespace standin
