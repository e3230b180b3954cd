// The product profile: names per variant and market, addresses, and the remembered install folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/ProductProfile.h"
#include "net/ServiceAddresses.h"
#include "support/test_support.h"
#include "utility/handle.h"
#include "utility/ustring.h"

namespace {

// Checks the names, addresses and remembered install folders that a ProductProfile gives for a
// variant number and a market code. Tests that compare literal addresses create a ServiceOverride
// before asking for one, so the expected text is kBase plus a path. The tests that save a folder
// first point the profile at a file in a temporary directory, then switch variants on the same
// object to show that one variant's line does not disturb another's. The last test runs a disabled
// test in a child process, hands it the file through an environment variable and kills it during
// its saves.
const std::wstring kBase = L"https://127.0.0.1:9443";
const std::wstring kShortcut = L"\u9752\u69d0\u6a21\u62df\u5668";  // the product's Chinese name

// Points every service at one loopback base so that addresses compare as literal texts.
class ServiceOverride {
public:
    // The variable belongs to the whole process, so an instance has to be alive while the
    // addresses are asked for.
    ServiceOverride() { ::SetEnvironmentVariableW(kServiceOverrideVariable, kBase.c_str()); }
    // A null value deletes the variable, so tests that run later in this process do not inherit
    // the loopback base.
    ~ServiceOverride() { ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr); }
};

// Sets only variant and language. The remembered-path file keeps its default in the user's
// application data, so do not save a folder through a profile made here; call
// setRememberedPathFile first, as the saving tests do.
ProductProfile profileOf(int variant, const wchar_t* language) {
    ProductProfile profile;
    profile.setVariant(variant);
    profile.setLanguage(language);
    return profile;
}

TEST(ProductProfile, NamesPerVariantAndMarket) {
    ServiceOverride override;
    struct Case {
        int variant;
        const wchar_t* language;
        const wchar_t* productName;
        const wchar_t* subFolder;
        const wchar_t* installerPath;
        const char* registryKey;
        // A std::wstring, unlike its neighbours, because the rows build it at run time from
        // kShortcut; a pointer into that temporary would dangle once the row was built.
        std::wstring shortcut;
    };
    // The market changes only the product name and the subfolder; installer, registry key and
    // shortcut follow the variant. Variant 5 in "en", for example, is named QXPlayer3.0 yet keeps
    // the installer qxinst5(64).exe and the key of QXPlayer64. Variants 1 and 4 share a registry
    // key, as do 2 and 5, so the key alone does not identify the variant.
    const Case cases[] = {
        {0, L"cn", L"QXPlayer3", L"tolmira\\QXPlayer3\\", L"/download/release/qxinst3.0.exe",
         "Software\\Wendamar2\\ruvarevo", L""},
        {1, L"cn", L"QXPlayer4", L"tolmira\\QXPlayer4\\", L"/download/release/qxinst4.0.exe",
         "Software\\tolmira\\QXPlayer", kShortcut + L".lnk"},
        {2, L"cn", L"QXPlayer64", L"tolmira\\QXPlayer64\\", L"/download/release/qxinst64.exe",
         "Software\\tolmira\\QXPlayer64", kShortcut + L"64.lnk"},
        {3, L"cn", L"QXPlayer9", L"tolmira\\QXPlayer9\\", L"/download/release/qxinst9.0.exe",
         "Software\\tolmira\\QXPlayer9", kShortcut + L"9.lnk"},
        {4, L"cn", L"QXPlayer4", L"tolmira\\QXPlayer4\\", L"/download/release/qxinst5.0.exe",
         "Software\\tolmira\\QXPlayer", kShortcut + L"5.lnk"},
        {5, L"cn", L"QXPlayer64", L"tolmira\\QXPlayer64\\", L"/download/release/qxinst5(64).exe",
         "Software\\tolmira\\QXPlayer64", kShortcut + L"64.lnk"},
        {0, L"kr", L"QXPlayer3.0", L"QXPlayer\\QXPlayer3.0\\", L"/download/release/qxinst3.0.exe",
         "Software\\Wendamar2\\ruvarevo", L""},
        {1, L"kr", L"QXPlayer4.0", L"QXPlayer\\QXPlayer4.0\\", L"/download/release/qxinst4.0.exe",
         "Software\\tolmira\\QXPlayer", kShortcut + L".lnk"},
        {2, L"tw", L"QXPlayer64", L"QXPlayer\\QXPlayer64\\", L"/download/release/qxinst64.exe",
         "Software\\tolmira\\QXPlayer64", kShortcut + L"64.lnk"},
        {3, L"de", L"QXPlayer9", L"QXPlayer\\QXPlayer9\\", L"/download/release/qxinst9.0.exe",
         "Software\\tolmira\\QXPlayer9", kShortcut + L"9.lnk"},
        // Outside the mainland QXPlayer5 and QXPlayer5(64) take QXPlayer3's names.
        {4, L"kr", L"QXPlayer3.0", L"QXPlayer\\QXPlayer3.0\\", L"/download/release/qxinst5.0.exe",
         "Software\\tolmira\\QXPlayer", kShortcut + L"5.lnk"},
        {5, L"en", L"QXPlayer3.0", L"QXPlayer\\QXPlayer3.0\\", L"/download/release/qxinst5(64).exe",
         "Software\\tolmira\\QXPlayer64", kShortcut + L"64.lnk"},
        // Unknown variants count as QXPlayer3 everywhere.
        {6, L"cn", L"QXPlayer3", L"tolmira\\QXPlayer3\\", L"/download/release/qxinst3.0.exe",
         "Software\\Wendamar2\\ruvarevo", L""},
        {-1, L"kr", L"QXPlayer3.0", L"QXPlayer\\QXPlayer3.0\\", L"/download/release/qxinst3.0.exe",
         "Software\\Wendamar2\\ruvarevo", L""},
    };
    for (const auto& c : cases) {
        ProductProfile profile = profileOf(c.variant, c.language);
        SCOPED_TRACE(testing::Message() << "variant " << c.variant << " language " << profile.getLanguage().size());
        EXPECT_EQ(profile.getProductName(), c.productName);
        EXPECT_EQ(profile.getDefaultSubFolder(), c.subFolder);
        // kBase ends without a slash and the paths begin with one, so plain joining gives exactly
        // one between them.
        EXPECT_EQ(profile.getInstallerAddress(), kBase + c.installerPath);
        EXPECT_EQ(profile.getRegistryKey(), c.registryKey);
        EXPECT_EQ(profile.getShortcutName(), c.shortcut);
        // The family name and the configuration address are the same for all rows, unknown
        // variants included, so they are not columns of the table.
        EXPECT_EQ(profile.getProductFamilyName(), L"QXPlayer");
        EXPECT_EQ(profile.getConfigAddress(), kBase + L"/qx/tolmiraex");
    }
}

// No ServiceOverride here: the scheme checks at the end need the real addresses, and kBase begins
// with https, which the mainland check would refuse.
TEST(ProductProfile, HomePageAndLanguageFilePerMarket) {
    struct Case {
        const wchar_t* language;
        std::wstring homePage;
        const wchar_t* languageCode;
    };
    // Expected for markets without a site of their own. These also fall back to the English texts:
    // "de" gives this page and language\downloader_en.xml.
    const std::wstring intl = serviceBase(Service::WebIntl) + L"/";
    const Case cases[] = {
        {L"cn", serviceBase(Service::WebMainland) + L"/", L"cn"},
        {L"tw", serviceBase(Service::WebTaiwan) + L"/", L"tw"},
        {L"kr", regionalHomePage(L"kr"), L"kr"},
        {L"vn", regionalHomePage(L"vn"), L"vn"},
        {L"th", regionalHomePage(L"th"), L"th"},
        {L"ru", regionalHomePage(L"ru"), L"ru"},
        {L"pt", regionalHomePage(L"pt"), L"pt"},
        {L"id", regionalHomePage(L"id"), L"id"},
        {L"es", regionalHomePage(L"es"), L"es"},
        {L"fr", regionalHomePage(L"fr"), L"fr"},
        {L"jp", regionalHomePage(L"jp"), L"jp"},
        {L"ar", regionalHomePage(L"ar"), L"ar"},
        {L"fa", regionalHomePage(L"fa"), L"fa"},
        {L"de", intl, L"en"},
        {L"en", intl, L"en"},
        {L"CN", intl, L"en"},  // market codes compare exactly
        {L"", intl, L"en"},
    };
    for (const auto& c : cases) {
        ProductProfile profile = profileOf(kVariantQX9, c.language);
        EXPECT_EQ(profile.getHomePage(), c.homePage) << c.language;
        EXPECT_EQ(profile.getLanguageFile(), std::wstring(L"language\\downloader_") + c.languageCode + L".xml")
            << c.language;
    }
    // Only the mainland site is plain http.
    EXPECT_EQ(profileOf(kVariantQX9, L"cn").getHomePage().substr(0, 7), L"http://");
    // Eight characters here and seven above match the lengths of the two schemes. An https address
    // cut to seven characters ends in a single slash, so it cannot pass the mainland check.
    for (const wchar_t* language : {L"tw", L"kr", L"de"}) {
        EXPECT_EQ(profileOf(kVariantQX9, language).getHomePage().substr(0, 8), L"https://") << language;
    }
}

TEST(ProductProfile, OpenIdConfigAddressAndInstallerPath) {
    ServiceOverride override;
    // The mainland address carries only the open id, as a file name; the package name "com.a" does
    // not appear in it.
    EXPECT_EQ(profileOf(kVariantQX9, L"cn").getOpenIdConfigAddress(L"1234567", L"com.a"),
              kBase + L"/player_files/openidconfig/1234567.data");
    EXPECT_EQ(profileOf(kVariantQX9, L"kr").getOpenIdConfigAddress(L"1234567", L"com.a"),
              kBase + L"/ruv/properties?openid=1234567&packageName=com.a");
    // With an empty package name the whole parameter is left out, not sent without a value.
    EXPECT_EQ(profileOf(kVariantQX9, L"kr").getOpenIdConfigAddress(L"1234567", L""),
              kBase + L"/ruv/properties?openid=1234567");

    // The folder is accepted with or without its last backslash, and both forms must give the same
    // path.
    EXPECT_EQ(profileOf(kVariantQX9, L"cn").getInstallerPath(L"C:\\Cache", L"9.0.12.3"), L"C:\\Cache\\qxinst_9.0.12.3.exe");
    EXPECT_EQ(profileOf(kVariantQX9, L"cn").getInstallerPath(L"C:\\Cache\\", L"9.0.12.3"),
              L"C:\\Cache\\qxinst_9.0.12.3.exe");
    // This case changes variant and market together, so by itself it does not show which of them
    // turns the prefix qxinst_ into QXPlayer_.
    EXPECT_EQ(profileOf(kVariantQX64, L"kr").getInstallerPath(L"D:\\", L"6.4"), L"D:\\QXPlayer_6.4.exe");
}

// The text of a file of wide text (after its byte-order mark); "" for any other file.
std::wstring wideFileText(const std::wstring& path) {
    const std::string bytes = qxtest::readFile(path);
    // For fewer than two bytes the comparison is unequal as well, so the subtraction below cannot
    // wrap around.
    if (bytes.compare(0, 2, "\xFF\xFE") != 0) return L"";
    // Eight bytes, for example, are the mark and three characters, (8 - 2) / 2. An odd last byte
    // would be dropped by the division.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
}

// Only asks for the path and never saves, because this is the user's own file.
TEST(ProductProfile, DefaultsAndTheRealRememberedPathFile) {
    ProductProfile profile;
    EXPECT_EQ(profile.variant(), kVariantQX9);
    EXPECT_EQ(profile.getLanguage(), L"cn");
    EXPECT_EQ(profile.rememberedPathFile(), qxtest::appDataFolder() + L"\\downloader\\downloading.ini");
}

TEST(ProductProfile, RememberedPathKeepsOneLinePerVariant) {
    qxtest::TempDir dir;
    const std::wstring file = dir.file(L"downloading.ini");
    ProductProfile profile;
    profile.setRememberedPathFile(file);
    EXPECT_EQ(profile.loadRememberedPath(), L"") << "no file yet";

    profile.setVariant(kVariantQX5);
    profile.saveRememberedPath(L"D:\\Emu5");
    profile.setVariant(kVariantQX9);
    EXPECT_EQ(profile.loadRememberedPath(), L"") << "only QXPlayer5 was saved";

    // Variant 4, which is kVariantQX5, already holds D:\Emu5 from above; this loop replaces it
    // with D:\Emu4, the value expected at the end.
    for (int variant = 0; variant <= 5; ++variant) {
        profile.setVariant(variant);
        profile.saveRememberedPath(L"D:\\Emu" + std::to_wstring(variant));
    }
    // Reading starts only after all six saves, so a save that dropped or overwrote another
    // variant's line shows up here.
    for (int variant = 0; variant <= 5; ++variant) {
        profile.setVariant(variant);
        EXPECT_EQ(profile.loadRememberedPath(), L"D:\\Emu" + std::to_wstring(variant));
    }
    // Looks at the stored text itself, not through the profile. wideFileText returns nothing
    // without the byte-order mark, so the two searches also prove that the file is wide.
    const std::wstring text = wideFileText(file);
    EXPECT_NE(text.find(L"[playerVersion]"), std::wstring::npos) << utility::toUtf8(text);
    EXPECT_NE(text.find(L"3=D:\\Emu3"), std::wstring::npos) << utility::toUtf8(text);

    profile.setVariant(kVariantQX9);
    // An empty folder clears this variant's value and must leave the other lines alone, which the
    // last check confirms with variant 4.
    profile.saveRememberedPath(L"");  // what a finished installation leaves
    EXPECT_EQ(profile.loadRememberedPath(), L"");
    profile.setVariant(kVariantQX5);
    EXPECT_EQ(profile.loadRememberedPath(), L"D:\\Emu4");
}

// Folder names that the ANSI code page has no form for (Chinese ones on a Western system, characters
// beyond the BMP and scripts of other lands on any) come back whole; a file that an earlier version wrote
// in the ANSI code page keeps its lines.
TEST(ProductProfile, AnyFolderNameIsRememberedAndAnOldFileKeepsItsLines) {
    SCOPED_TRACE("ANSI code page " + std::to_string(::GetACP()));
    qxtest::TempDir dir;
    const std::wstring file = dir.file(L"downloading.ini");
    std::wstring old = L"D:\\\u65e7 \u76ee\u5f55\\";
    std::string oldBytes;
    // This call only probes whether the Chinese name fits the machine's code page; if not, a plain
    // ASCII name takes its place. The bytes it produced are overwritten by the next call.
    if (!utility::toExactMultiByte(old, CP_ACP, oldBytes)) old = L"D:\\Alter Ordner\\";
    // The key is the variant number: 4 is the line that kVariantQX5 reads below.
    ASSERT_TRUE(utility::toExactMultiByte(L"[playerVersion]\r\n4=" + old + L"\r\n", CP_ACP, oldBytes));
    ASSERT_TRUE(qxtest::writeFile(file, oldBytes));
    ProductProfile profile;
    profile.setRememberedPathFile(file);
    const wchar_t* const folders[] = {
        L"D:\\\u9752\u69d0\u6a21\u62df\u5668\\",      // Chinese
        L"D:\\\U00020BB7\u91ce \u6e38\u620f\\",        // beyond the BMP
        L"C:\\Users\\Zo\u00eb\\\u0418\u0433\u0440\u044b\\",  // Latin and Cyrillic
        L"D:\\QX Player 9\\",
    };
    // The first save meets the old ANSI file, the later ones a file already rewritten, so the old
    // line has to survive both the conversion and repeated edits.
    for (const wchar_t* folder : folders) {
        profile.setVariant(kVariantQX9);
        profile.saveRememberedPath(folder);
        EXPECT_EQ(utility::toUtf8(profile.loadRememberedPath()), utility::toUtf8(folder));
        profile.setVariant(kVariantQX5);
        EXPECT_EQ(utility::toUtf8(profile.loadRememberedPath()), utility::toUtf8(old)) << "the old file's line";
    }
    EXPECT_EQ(qxtest::readFile(file).compare(0, 2, "\xFF\xFE"), 0) << "wide text";
}

// Saves two folders in turn for ever, in a child process of its own that the next test ends abruptly.
TEST(ProductProfile, DISABLED_RememberChild) {
    // The DISABLED_ prefix keeps this endless test out of ordinary runs. If it is started without
    // the variable, the assertion below returns before the loop.
    wchar_t file[MAX_PATH] = {};
    ASSERT_NE(0u, ::GetEnvironmentVariableW(L"QX_REMEMBER_FILE", file, MAX_PATH));
    // The variant stays at its default, kVariantQX9, whose line the parent polls and checks.
    ProductProfile profile;
    profile.setRememberedPathFile(file);
    // Even rounds save D:\Emu B and odd ones D:\Emu A, so successive saves always change the
    // value.
    for (unsigned long round = 0;; ++round) profile.saveRememberedPath(round % 2 ? L"D:\\Emu A" : L"D:\\Emu B");
}

// "downloading.ini" planted as a second name of another file: that file is neither changed nor copied
// into the user's folder; the remembered folder goes into a file of its own.
TEST(ProductProfile, ARememberedFolderIsNotWrittenThroughALinkedFile) {
    qxtest::TempDir dir;
    const std::wstring secret = dir.file(L"secret.ini");
    const std::string secretText = "[playerVersion]\r\n5=C:\\secret\r\n";
    ASSERT_TRUE(qxtest::writeFile(secret, secretText));
    const std::wstring file = dir.file(L"downloading.ini");
    // Both names now lead to the same file data, so writing in place through downloading.ini would
    // change secret.ini too.
    ASSERT_TRUE(::CreateHardLinkW(file.c_str(), secret.c_str(), nullptr));
    ProductProfile profile;
    profile.setRememberedPathFile(file);
    profile.setVariant(kVariantQX9);
    profile.saveRememberedPath(L"D:\\Emu9");
    EXPECT_EQ(qxtest::readFile(secret), secretText);
    EXPECT_EQ(profile.loadRememberedPath(), L"D:\\Emu9");
    profile.setVariant(kVariantQX5);
    EXPECT_EQ(profile.loadRememberedPath(), L"") << "nothing of the other file came along";
}

// A process ended while it remembers a folder (a crash, a user ending the task mid-download) leaves the
// folder it had or the one it was saving, never none: the next start finds its part files through it.
TEST(ProductProfile, AKilledSaveLeavesTheOldOrTheNewFolder) {
    qxtest::TempDir dir;
    const std::wstring file = dir.file(L"downloading.ini");
    ProductProfile profile;
    profile.setRememberedPathFile(file);
    profile.setVariant(kVariantQX5);
    // This line is written once, before any child runs; finding it after each kill shows that an
    // interrupted save does not lose other variants.
    profile.saveRememberedPath(L"D:\\Emu5");
    // Must precede the first start, since a child normally receives a copy of its parent's
    // environment when it is created.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QX_REMEMBER_FILE", file.c_str()));
    // Different delays let the kill fall at different points of a save.
    for (DWORD delayMs : {0u, 1u, 3u, 7u, 15u, 30u, 60u, 100u, 150u, 250u}) {
        utility::UniqueHandle process(qxtest::startChildTests(L"ProductProfile.DISABLED_RememberChild"));
        ASSERT_TRUE(process);
        // Saving has begun once the child's first folder is in the file.
        profile.setVariant(kVariantQX9);
        const bool begun = qxtest::pumpUntil([&] { return !profile.loadRememberedPath().empty(); }, 30000);
        if (begun) ::Sleep(delayMs);
        ::TerminateProcess(process.get(), 9);  // the child saves for ever: it never outlives its round
        // Asserted only after the kill, so a child that never got going is not left running when
        // the test returns here.
        ASSERT_TRUE(begun);
        // TerminateProcess only starts the ending; the file may be judged once the process handle
        // is signalled.
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.get(), 30000));
        const std::string what = "killed " + std::to_string(delayMs) + " ms into the saves";
        profile.setVariant(kVariantQX9);
        const std::wstring left = profile.loadRememberedPath();
        EXPECT_TRUE(left == L"D:\\Emu A" || left == L"D:\\Emu B") << what << ": [" << utility::toUtf8(left) << "]";
        profile.setVariant(kVariantQX5);
        EXPECT_EQ(profile.loadRememberedPath(), L"D:\\Emu5") << what << ": another variant's line";
        profile.setVariant(kVariantQX9);
        // Emptied so that the next round's wait sees a folder saved by its own child and not one
        // left from this round.
        profile.saveRememberedPath(L"");
    }
    ::SetEnvironmentVariableW(L"QX_REMEMBER_FILE", nullptr);
}

}  // namespace
