// The install-folder rules the main window applies: a chosen folder, suggestions, the install click.
#pragma once

#include <string>

class ProductProfile;
class WJDownloaderModel;

namespace installpath {

// Names of the variant that the rules add to a chosen folder.
struct FolderNames {
    std::wstring defaultSubFolder;  // "tolmira\QXPlayer9\"
    std::wstring productName;       // "QXPlayer9"
};
FolderNames folderNamesOf(const ProductProfile& profile);

// What a rule asks the window to show. Texts are fixed texts, or ids of the language table where
// the ...IsLanguageId flag says so. Without buttons the box has its single default button.
struct Prompt {
    enum Kind {
        None,
        SystemFolder,      // the choice is refused
        SsdSuggestion,     // "好的" takes acceptPath; "不，谢谢" checks the choice again as typed
        SpaceSuggestion,   // "好的" takes acceptPath; "不，谢谢" keeps the choice
        PathUnusable,      // install click: the folder cannot be used
        TermsNotAccepted,  // install click
        PathError,         // install click: the folder stopped being usable
        SpaceTooLow,       // install click: below 4 GB free; the text holds the cloud-game link
    };
    Kind kind = None;
    std::wstring text;
    std::wstring title;
    bool textIsLanguageId = false;
    bool titleIsLanguageId = false;
    std::wstring acceptButton;
    std::wstring declineButton;
    std::wstring acceptPath;
};

// The folder that a newly chosen path becomes: a drive root or an unrelated folder gets the
// product sub-folder, a "tolmira" folder the product name; a usable result is normalised.
std::wstring applyFolderRules(const std::wstring& path, const FolderNames& names);

// "C:\Program Files" on the system drive: choices under it are refused.
std::wstring systemFolderGuard();

// The first steps of a choice: nothing to do, refused, or go on with the path (native separators).
struct ChoiceStart {
    enum Action { Ignore, Refuse, Apply } action = Ignore;
    std::wstring path;
    Prompt prompt;  // for Refuse
};
ChoiceStart startChoice(const std::wstring& chosen, const std::wstring& installPath, const std::wstring& guard);

// The one suggestion, if any, after a choice was applied. typed is false for the folder browser.
Prompt suggestAfterChoice(bool typed, const std::wstring& chosen, const std::wstring& oldInstallPath,
                          const std::wstring& recommendedPath, bool recommendedIsSSD);

// Install click, before anything is reported: None when the folder is usable.
Prompt checkPathBeforeInstall(const std::wstring& installPath);

struct InstallCheck {
    bool accepted = false;
    Prompt prompt;
    std::wstring failureReason;  // for "downloader_start_install_fail"; empty when nothing is reported
};
// The checks of the install click once it was reported.
InstallCheck checkInstallPath(bool termsAccepted, const std::wstring& installPath);

// The window's operations over the model, without the window: it shows what they return and
// calls back with the user's answer.
class InstallFolderChoice {
public:
    InstallFolderChoice(WJDownloaderModel& model, const ProductProfile& profile, std::wstring guard);

    // Applies the folder rules and stores the result; false when the path is the current one.
    // The window then shows getInstallPath() and refreshes the install button.
    bool onPathChanged(const std::wstring& path);
    // The user's choice; returns what to show. On an SsdSuggestion, "好的" is
    // onPathChanged(prompt.acceptPath) and "不，谢谢" is changePathClac(true, path); on a
    // SpaceSuggestion, "好的" is onPathChanged(prompt.acceptPath).
    Prompt changePathClac(bool typed, const std::wstring& path);
    // The path edit box lost focus: a usable text is a typed choice, anything else is kept as
    // typed, so that the install click can name the problem.
    Prompt onPathEdited(const std::wstring& text);

private:
    WJDownloaderModel& m_model;
    const ProductProfile& m_profile;
    std::wstring m_guard;
};

}  // namespace installpath
