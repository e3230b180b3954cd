// Stand-in for the emulator's console tool "wjconsole.exe": records modify and installapk calls.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/standins/standin.h"
#include "tools/standins/standin_contract.h"

namespace {

// Exit codes: 0 done, 2 command or option not understood, 3 the package file does not exist.
constexpr int kBadCommand = 2;
constexpr int kNoFile = 3;

// The has flags tell an option given with an empty value from one that was not given, since both
// leave the string empty.
struct Options {
    std::wstring index, resolution, filename;
    bool hasIndex = false, hasResolution = false, hasFilename = false, wait = false, hide = false;
    std::vector<std::wstring> unknown;
};

Options parseOptions(const std::vector<std::wstring>& words) {
    Options options;
    // Word 0 is the command, so the options start at 1.
    for (size_t i = 1; i < words.size(); ++i) {
        const std::wstring& word = words[i];
        // An option that needs a value but comes last matches none of the value branches and lands
        // in unknown, which leads to exit code 2. The next word is taken as the value whatever it
        // looks like: "--index --wait" sets index to "--wait". When an option is repeated, the
        // last value wins.
        const bool hasNext = i + 1 < words.size();
        if (word == L"--index" && hasNext) {
            options.index = words[++i];
            options.hasIndex = true;
        } else if (word == L"--resolution" && hasNext) {
            options.resolution = words[++i];
            options.hasResolution = true;
        } else if (word == L"--filename" && hasNext) {
            options.filename = words[++i];
            options.hasFilename = true;
        } else if (word == L"--wait") {
            options.wait = true;
        } else if (word == L"--hide") {
            options.hide = true;
        } else {
            options.unknown.push_back(word);
        }
    }
    return options;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    const std::vector<std::wstring> words = standin::programArguments();
    standin::Record("start").text("cmdline", ::GetCommandLineW()).texts("args", words).write();

    const std::wstring command = words.empty() ? std::wstring() : words[0];
    const Options options = parseOptions(words);
    // A slow console tool, for callers that wait with a limit.
    const long long runMs = standin::environmentNumber(standin::kRunMsVariable, 0);
    // The "start" record is already written and the command's own record comes after the pause, so
    // a caller that ends the process early leaves only the first.
    if (runMs > 0) ::Sleep(static_cast<DWORD>(runMs));

    // Stays in force unless a branch below finds its command complete.
    int code = kBadCommand;
    if (command == L"modify") {
        // Only the presence of both options is checked, not their values. --filename, --wait and
        // --hide are accepted here too, but the record does not mention them.
        if (options.hasIndex && options.hasResolution && options.unknown.empty()) code = 0;
        standin::Record("modify")
            .text("index", options.index)
            .text("resolution", options.resolution)
            .texts("unknown", options.unknown)
            .number("exit", code)
            .write();
    } else if (command == L"installapk") {
        // The attributes are queried only when a file name was given. A folder counts as existing
        // too.
        const bool exists = options.hasFilename && ::GetFileAttributesW(options.filename.c_str()) !=
                                                       INVALID_FILE_ATTRIBUTES;
        // Incomplete or unknown options outrank a missing file: the code becomes 3 only when the
        // options are otherwise in order.
        if (options.hasIndex && options.hasFilename && options.unknown.empty()) code = exists ? 0 : kNoFile;
        standin::Record("installapk")
            .text("index", options.index)
            .text("filename", options.filename)
            .flag("exists", exists)
            .flag("wait", options.wait)
            .flag("hide", options.hide)
            .texts("unknown", options.unknown)
            .number("exit", code)
            .write();
    } else {
        // Also reached without any arguments, with an empty command.
        standin::Record("unknown").text("command", command).number("exit", code).write();
    }
    return code;
}
