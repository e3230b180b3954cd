// Game add-on rules as pure functions: file names, launch and console texts, the launch decision, data.ini keys.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/GameAddOn.h"
#include "model/PresentationSettings.h"

// A name from a document that becomes a file name inside one of our folders (a package, an icon, a
// shortcut): refused when it holds a folder separator, a drive or stream colon, a control character or
// another character Windows refuses in names, when it is only dots and blanks or ends with a dot or blank
// (Windows would drop those and name another file), or when it names a reserved device (CON, NUL, COM1,
// LPT1, ... with or without an extension).
bool isSafeFileName(const std::wstring& name);

// A value that stands unquoted as one argument of the console tool's command line: no quote, line break
// or blank, so that it can add no argument of its own.
bool isSafeConsoleValue(const std::wstring& text);

// The per-campaign document exists only for openids longer than four characters, and for "123".
bool wantsCampaignDocument(const std::wstring& openId);
// Packages of the mini-game platform begin with "wx".
bool isMiniGamePackage(const std::wstring& package);
// An openid or game id as the services take it: its leading decimal digits as a number (0 without any),
// held at the largest 64-bit value when longer.
int64_t leadingNumber(const std::wstring& text);

// The emulator's launch text for the campaign's game or mini-game (empty: a plain start).
std::wstring gameStartText(const std::wstring& package, const std::wstring& gameId);

// What happens once the installation has ended.
enum class LaunchStep {
    StartGame,         // start the emulator through the game start (its own launch text)
    StartText,         // start the emulator with the plan's text
    FinishPage,        // the window shows its finish page; the emulator is started plainly
    NoteDone,          // nothing is started: the window only notes that it is done
    DownloadPackages,  // the game packages are downloaded and installed first; nothing is started here
};
struct LaunchPlan {
    LaunchStep step;
    std::wstring text;  // for StartText
};
// What the window does once launchAfterInstall has done its part.
enum class AfterInstall {
    Nothing,           // the window was told to stop: nothing was started
    Started,           // the emulator was started (and the game shortcut made): hide and quit
    FinishPage,        // the emulator was started plainly: show the finish page, then close
    Done,              // the installation did not succeed: nothing was started, note that it is done
    DownloadPackages,  // run the game-package download and install (GamePackageInstaller)
};
LaunchPlan planAfterInstall(const std::wstring& gameId, const std::wstring& launchMode, const std::wstring& package,
                            const std::vector<GameAddOn>& addOns, bool succeeded);

// The mini-game's data file: "<package>|<name>|<icon address>". The emulator reads the text and the
// file's path from buffers of this many characters, terminator included: a longer one is refused.
constexpr size_t kMiniGameBufferChars = 256;
std::wstring miniGameDataText(const std::wstring& package, const std::wstring& name, const std::wstring& icon);
bool fitsMiniGameBuffer(const std::wstring& text);

// The shortcut icon: nothing for an address of ten characters or fewer; a ".png" ending (in this case
// exactly) is downloaded as <name>.png and converted, anything else is saved as <name>.ico as it comes.
enum class IconKind { None, Png, Ico };
IconKind shortcutIconKind(const std::wstring& address);

// The keys the customisation writes into "data.ini", section "setting", in order; nothing at all for
// settings that no document changed.
struct ProfileWrite {
    std::wstring key;
    std::wstring value;
    bool utf8;  // written as its UTF-8 bytes (model/DataIniSettings.h)
};
struct CustomisationPlan {
    std::vector<ProfileWrite> writes;
    bool deleteRunValue = false;  // the emulator's autostart entry goes when ads are off or clean mode is on
};
CustomisationPlan planCustomisation(const PresentationSettings& settings);

// Where a game package is downloaded to: <install folder>\<name>.apk (or .xapk); its download goes
// through this path with ".tmp" added.
std::wstring packageFilePath(const std::wstring& installPath, const std::wstring& name, bool xapk);
// A package smaller than this is not taken as one: its download stays a .tmp file.
constexpr uint64_t kMinPackageBytes = 1048576;
std::wstring resolutionArguments(const std::wstring& resolution);
std::wstring installPackageArguments(const std::wstring& file);

// The package download's progress reaches the window at most once a second, and always when complete.
class ProgressPace {
public:
    bool take(DWORD tick, int64_t written, int64_t total);

private:
    bool m_any = false;
    DWORD m_last = 0;
};
