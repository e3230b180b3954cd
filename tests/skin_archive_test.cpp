// The skin embedded in the product: every file the layouts and windows name is in it and decodes, and
// every layout builds into a window with the controls, texts and geometry the windows rely on.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/skin_support.h"
#include "ui/Canvas.h"
#include "ui/Control.h"
#include "ui/Controls.h"
#include "ui/SkinArchive.h"
#include "ui/Toolkit.h"
#include "ui/ToolkitStartup.h"
#include "ui/WJImageControl.h"
#include "ui/Window.h"
#include "ui/Xml.h"
#include "utility/ustring.h"

namespace {

// Every entry must exist in the archive and parse as XML. A layout added here also contributes the
// images it names to the readable-file check.
const wchar_t* const kLayouts[] = {
    L"mainframe.xml",        L"mainframe_xp.xml",   L"downloaderbox.xml",
    L"downloaderErrorBox.xml", L"xml_shadowframe.xml", L"xml_to32player.xml",
    L"scrollbar.xml",        L"common/xml_messagebox_noicon.xml", L"common/xml_messageboxex.xml",
};

// Files the windows name in code rather than in a layout.
const wchar_t* const kNamedInCode[] = {
    L"common9/btn_sure_normal.png",   L"common9/btn_sure_hover.png",   L"common9/btn_sure_pushed.png",
    L"common9/btn_cancel_normal.png", L"common9/btn_cancel_hover.png", L"common9/btn_cancel_pushed.png",
    L"common/msg_noice48.png",        L"common/msg_ok48.png",          L"common/shadow_bottom.png",
    L"common/shadow_top.png",         L"common/mainframe_shadow.png",  L"common/mainfram_noshadow.png",
    L"bg.png",                        L"masklayer.png",                L"icon.png",
    L"close.png",
};

// Walks the tree depth first and gathers file names into a set, so a picture used by many controls
// is checked once. An included file is recorded by name but not opened here, so the images inside
// it count only if that file is also listed in kLayouts.
void collectFiles(const ui::XmlNode& node, std::set<std::wstring>& files) {
    static const std::set<std::wstring> kImageAttributes = {
        L"bkimage",       L"normalimage",   L"hotimage",         L"pushedimage", L"disabledimage",
        L"selectedimage", L"selectedhotimage", L"foreimage",
    };
    for (const auto& attribute : node.attributes) {
        // The attribute value can hold more than a file name, so the image parser extracts the
        // file part. A value without one puts an empty name into the set, which the caller erases.
        if (kImageAttributes.count(attribute.first) != 0) files.insert(ui::parseImageSpec(attribute.second).file);
        if (node.name == L"Include" && attribute.first == L"source") files.insert(attribute.second);
    }
    for (const ui::XmlNode& child : node.children) collectFiles(child, files);
}

// Smallest window that can host a layout: the base class asks for the skin file through the
// override, so one class serves every layout under test.
class LayoutWindow : public ui::Window {
public:
    explicit LayoutWindow(std::wstring layout) : m_layout(std::move(layout)) {}
    std::wstring GetWindowClassName() const override { return L"QXSkinLayoutTest"; }
    std::wstring GetSkinFile() const override { return m_layout; }

private:
    std::wstring m_layout;
};

// Checks the raw resource before anything is unpacked: its type, number and language, and then its
// leading bytes.
TEST(SkinArchive, ResourceIsA7zArchiveInSimplifiedChinese) {
    HMODULE module = qxtest::productResources();
    ASSERT_NE(module, nullptr);
    // The language is part of the lookup, so the archive has to be stored under Simplified Chinese
    // and not merely under the same type and number.
    HRSRC found = ::FindResourceExW(module, L"ZIPRES", MAKEINTRESOURCEW(129),
                                    MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    ASSERT_NE(found, nullptr);
    // The pointer refers to memory of the loaded module, so there is nothing to free, and it holds
    // only while the module stays loaded.
    const unsigned char* bytes = static_cast<const unsigned char*>(::LockResource(::LoadResource(module, found)));
    ASSERT_NE(bytes, nullptr);
    const unsigned char signature[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    // The signature array has no terminating zero, so both strings are built with an explicit
    // length of 6.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 6), std::string(reinterpret_cast<const char*>(signature), 6));
    // 32 bytes is just the fixed start header of a 7z file. The signature is intact, but the index
    // that the header points to lies beyond the given length.
    ui::SkinArchive broken;
    EXPECT_FALSE(broken.open(bytes, 32));  // a cut archive is refused, not read past its end
}

// Builds the full list of files first, from code names, layouts and animation frames, and then
// reads each one at normal and at enlarged scale.
TEST(SkinArchive, EveryFileTheLayoutsNameIsReadable) {
    ASSERT_TRUE(qxtest::openProductSkin());
    ui::SkinArchive& archive = ui::Toolkit::archive();
    std::set<std::wstring> files(std::begin(kNamedInCode), std::end(kNamedInCode));
    for (const wchar_t* layout : kLayouts) {
        std::string bytes;
        // A missing or malformed layout ends the test at once, because the file list would be
        // incomplete without it.
        ASSERT_TRUE(archive.read(layout, bytes)) << utility::toUtf8(layout);
        ui::XmlNode root;
        ASSERT_TRUE(ui::parseXml(utility::fromUtf8(bytes), root)) << utility::toUtf8(layout);
        collectFiles(root, files);
    }
    // The animation frames are numbered from 1 to 12 without leading zeros, as in "loading/1.png".
    for (int frame = 1; frame <= 12; ++frame) files.insert(L"loading/" + std::to_wstring(frame) + L".png");
    files.erase(L"");
    // The 16 names from code and the 12 frames make 28, so passing 40 takes at least 13 further
    // names from the layouts. This catches a collector that silently finds nothing.
    EXPECT_GT(files.size(), 40u);
    for (const std::wstring& file : files) {
        std::string bytes;
        EXPECT_TRUE(archive.read(file, bytes)) << utility::toUtf8(file);
        // Included XML files need only be readable, so they stop here. The length test comes first
        // because size() - 4 would wrap around for a shorter name.
        if (file.size() < 4 || file.compare(file.size() - 4, 4, L".png") != 0) continue;
        // Loaded before the scale is raised, so this is the normal-size picture that the enlarged
        // one is measured against.
        std::shared_ptr<ui::Image> normal = ui::Toolkit::image(file);
        ASSERT_TRUE(normal) << utility::toUtf8(file);
        EXPECT_FALSE(normal->large);
        // Scaled interfaces take the double-size variant where there is one, and all but the
        // animation frames have one.
        qxtest::ScopedScale scale(1.5f);
        // The same name is asked for again under the new scale, so a picture kept from the first
        // call must not be handed back. The scale ends with this pass of the loop, and the next
        // file starts at normal size again.
        std::shared_ptr<ui::Image> scaled = ui::Toolkit::image(file);
        ASSERT_TRUE(scaled) << utility::toUtf8(file);
        bool animation = file.compare(0, 8, L"loading/") == 0;
        EXPECT_EQ(scaled->large, !animation) << utility::toUtf8(file);
        // At scale 1.5 the reported width is still exactly double, because it is the width of the
        // variant file and not a width multiplied by the scale.
        EXPECT_EQ(scaled->width, animation ? normal->width : 2 * normal->width) << utility::toUtf8(file);
    }
    // Backslashes and letter case do not matter; "enlarge200\close.png" is the one taken at 1.5.
    std::string bytes;
    EXPECT_TRUE(archive.read(L"ENLARGE200\\close.png", bytes));
    qxtest::ScopedScale scale(1.5f);
    std::shared_ptr<ui::Image> close = ui::Toolkit::image(L"close.png");
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->large);
    // 72 is the width of the double-size file, which makes the normal close.png 36 wide.
    EXPECT_EQ(close->width, 72);
}

// The double-size pictures sit in solid blocks of their own: an interface at 1.0 decodes the normal files alone,
// and reading from one block keeps what another has decoded.
TEST(SkinArchive, NormalFilesAreReadWithoutDecodingTheDoubleSizeBlocks) {
    ASSERT_TRUE(qxtest::openProductSkin());
    ui::SkinArchive& archive = ui::Toolkit::archive();
    ASSERT_GE(archive.blockCount(), 2u);
    size_t normalBytes = 0, largeBytes = 0;
    for (const std::wstring& file : archive.fileNames()) {
        std::string bytes;
        ASSERT_TRUE(archive.read(file, bytes)) << utility::toUtf8(file);
        (file.compare(0, 11, L"enlarge200/") == 0 ? largeBytes : normalBytes) += bytes.size();
    }
    ASSERT_GT(largeBytes, normalBytes);  // else this test would prove nothing
    archive.releaseBlocks();
    EXPECT_EQ(archive.decodedBytes(), 0u);
    std::string close, closeAgain, large;
    ASSERT_TRUE(archive.read(L"close.png", close));
    const size_t normalDecoded = archive.decodedBytes();
    EXPECT_GE(normalDecoded, close.size());
    EXPECT_LT(normalDecoded, largeBytes) << "a normal file's read decoded double-size pictures";
    ASSERT_TRUE(archive.read(L"enlarge200/close.png", large));
    EXPECT_GE(archive.decodedBytes(), normalDecoded + large.size());
    const size_t bothDecoded = archive.decodedBytes();
    ASSERT_TRUE(archive.read(L"mainframe.xml", closeAgain));
    EXPECT_EQ(archive.decodedBytes(), bothDecoded) << "the normal block was decoded again";
    // Given back, and read again the same.
    archive.releaseBlocks();
    EXPECT_EQ(archive.decodedBytes(), 0u);
    ASSERT_TRUE(archive.read(L"close.png", closeAgain));
    EXPECT_EQ(closeAgain, close);
}

// Creates each layout as a real window and looks up controls by name, so a control renamed in the
// XML fails here.
TEST(SkinArchive, LayoutsBuildWithTheNamedControls) {
    ASSERT_TRUE(qxtest::openProductSkin());
    // Has to run before any window is created, since controls are made while the layout is being
    // built.
    ui::finishWindowToolkit();  // the product's control factory ("WJImageControl")
    struct Case {
        const wchar_t* layout;
        SIZE size;
        std::vector<const wchar_t*> names;
    };
    // The size is the one the layout states for its window. An empty name list, as for the shadow
    // frame, means that only creation and size are checked.
    const Case cases[] = {
        {L"mainframe.xml",
         {640, 400},
         {L"backgroundImage", L"maskLayerControl", L"iconControl", L"nameLabel", L"titlebar", L"titlename", L"minbtn",
          L"closebtn", L"maintab", L"protocoleLayout", L"acceptprotocolopt", L"protocollinkbtn",
          L"userdefinitionLayout", L"userdefinitionBtn", L"backLayout", L"backBtn", L"userdefinitionsui", L"pathedit",
          L"browsebtn", L"spaceDefineControl", L"installnowbtn", L"preReadyLabel", L"installprogresslabel",
          L"filenamelabel", L"installprogressbar", L"homepageBtn", L"apkinstallprogresslabel", L"apkfilenamelabel",
          L"apkinstallprogressbar", L"tastenowbtn", L"connectUsBtn", L"restartPCBtn", L"downloadByBrowserBtn"}},
        {L"mainframe_xp.xml",
         {656, 428},
         {L"protocoledit", L"confirmprotocolbtn", L"logoControl", L"addQQGroupBtn", L"joinfacebookBtn", L"maintab",
          L"acceptprotocolopt", L"installnowbtn", L"pathedit", L"bgImageControl"}},
        {L"downloaderbox.xml",
         {436, 220},
         {L"titlelabel", L"closebtn", L"descriptlabel", L"quitDownloadLayout", L"browserDownloadBtn", L"btnLeft",
          L"btnRight", L"bottombar2", L"btnSure", L"rootLayout"}},
        {L"downloaderErrorBox.xml", {436, 240}, {L"titlelabel", L"btnCancel", L"browserBtn", L"tryBtn", L"rootLayout"}},
        {L"xml_to32player.xml", {436, 266}, {L"titlelabel", L"closebtn", L"msgiconimage", L"rootLayout"}},
        {L"xml_shadowframe.xml", {900, 680}, {}},
        {L"common/xml_messagebox_noicon.xml",
         {436, 220},
         {L"titlelabel", L"closebtn", L"msgiconimage", L"descriptlabel", L"bottombar", L"noMorePromptOpt", L"rootLayout"}},
        {L"common/xml_messageboxex.xml",
         {436, 220},
         {L"titlelabel", L"closebtn", L"msgiconimage", L"descriptlabel", L"bottombar", L"noMorePromptOpt", L"linkBtn",
          L"rootLayout"}},
    };
    for (const Case& c : cases) {
        LayoutWindow window(c.layout);
        // A layout that cannot be built ends the test, because the size and name checks below need
        // a finished window.
        ASSERT_TRUE(window.create(nullptr, L"", WS_POPUP, WS_EX_TOOLWINDOW)) << utility::toUtf8(c.layout);
        EXPECT_EQ(window.layoutSize().cx, c.size.cx) << utility::toUtf8(c.layout);
        EXPECT_EQ(window.layoutSize().cy, c.size.cy) << utility::toUtf8(c.layout);
        for (const wchar_t* name : c.names) {
            EXPECT_NE(window.findControl(name), nullptr) << utility::toUtf8(c.layout) << ": " << utility::toUtf8(name);
        }
    }
}

// Runs the same checks at both scales, with positions written once in unscaled units and converted
// for each pass.
TEST(SkinArchive, MainWindowLayoutHasTheStatedGeometryAndTexts) {
    ASSERT_TRUE(qxtest::openProductSkin());
    ui::finishWindowToolkit();
    for (float factor : {1.0f, 1.5f}) {
        // The scale is in place before the window is created, so the layout is built at this
        // factor from the start.
        qxtest::ScopedScale scale(factor);
        LayoutWindow window(L"mainframe.xml");
        ASSERT_TRUE(window.create(nullptr, L"", WS_POPUP, WS_EX_TOOLWINDOW));
        // Scales each edge separately. At 1.5 the icon's 272, 90, 368, 186 becomes 408, 135, 552,
        // 279. The coordinates used below are all even, so rounding never decides a result.
        auto pixels = [factor](LONG l, LONG t, LONG r, LONG b) {
            return RECT{std::lround(l * factor), std::lround(t * factor), std::lround(r * factor), std::lround(b * factor)};
        };
        // Painting brings the layout up to date, so rect() is read only after it. The same is done
        // after each page change below.
        window.paintNow();
        struct Case {
            const wchar_t* name;
            int page;  // page of "maintab" to select first, -1 for none
            RECT rect;
        };
        const Case cases[] = {
            {L"backgroundImage", -1, pixels(0, 0, 640, 400)},   {L"iconControl", -1, pixels(272, 90, 368, 186)},
            {L"titlebar", -1, pixels(0, 0, 640, 40)},
            {L"installnowbtn", 0, pixels(230, 224, 410, 286)},  {L"preReadyLabel", 0, pixels(0, 296, 640, 338)},
            {L"installprogressbar", 1, pixels(40, 288, 600, 292)}, {L"tastenowbtn", 3, pixels(240, 230, 400, 272)},
        };
        auto* tab = window.find<ui::Container>(L"maintab");
        ASSERT_NE(tab, nullptr);
        for (const Case& c : cases) {
            // A selected page stays selected for the rows that follow, so the rows that need no
            // page come first and the others go through pages 0, 1 and 3.
            if (c.page >= 0) {
                tab->selectItem(c.page);
                window.paintNow();
            }
            ui::Control* control = window.findControl(c.name);
            ASSERT_NE(control, nullptr) << utility::toUtf8(c.name);
            const RECT& r = control->rect();
            EXPECT_TRUE(::EqualRect(&r, &c.rect))
                << factor << " " << utility::toUtf8(c.name) << ": " << r.left << "," << r.top << "," << r.right << ","
                << r.bottom;
        }
        // The cast gives null both for a missing control and for one of another class, so this
        // also shows that the product's factory was used.
        EXPECT_NE(dynamic_cast<ui::WJImageControl*>(window.findControl(L"iconControl")), nullptr);
        // The same words that the language table holds under install_confirm_protocol_header. The
        // option beside them is expected to start selected.
        EXPECT_EQ(window.findControl(L"acceptprotocolopt")->text(), L"已阅读并同意");
        EXPECT_TRUE(window.find<ui::Option>(L"acceptprotocolopt")->isSelected());
        EXPECT_EQ(window.findControl(L"userdefinitionBtn")->text(), L"自定义选项");
        EXPECT_EQ(window.findControl(L"minbtn")->toolTip(), L"最小化");
        EXPECT_EQ(window.findControl(L"nameLabel")->text(), L"青槐模拟器9");
        // The last row above left page 3 selected. The install button sits on page 0, so
        // visibility has to take the hidden page into account and not just the control's own
        // state.
        EXPECT_FALSE(window.findControl(L"installnowbtn")->isVisible());
    }
}

}  // namespace
