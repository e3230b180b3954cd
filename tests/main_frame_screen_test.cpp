// The main window's first page on the X display, driven by real X input: the licence option and the
// install button, the install-folder section's height, a typed folder's prompt, and a drive too small.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "model/WJDownloaderModel.h"
#include "net/ServiceAddresses.h"
#include "report/QXReporter.h"
#include "support/dialog_support.h"
#include "support/fake_drives.h"
#include "support/maker_service.h"
#include "support/reports.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "ui/Control.h"
#include "ui/Controls.h"
#include "ui/DialogWindow.h"
#include "ui/OpenBoxRegistry.h"
#include "ui/Toolkit.h"
#include "ui/WJDownloaderMainFrame.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/ustring.h"

namespace {

using qxtest::pumpDialogs;

// The window's boxes, by the message they show.
const wchar_t kSystemFolderText[] = L"安装到系统目录下会影响引擎的运行，请选择新的目录";
const wchar_t kUnusablePathText[] = L"当前安装路径不可用，请重新选择安装路径";
const wchar_t kSpaceText[] = L"该目录可用空间不足4G，模拟器可能运行异常。<n>请清理空间后重试，或者 <c #6666FF>下载云游戏版本<c>";

// A main window over its own model, created as the product creates it and with the start-up checks
// answered as the product answers them on a 64-bit machine with virtualisation on. The configuration
// names a download address where nothing listens, so a click that got through could not download.
class MainFrameScreen : public qxtest::ServiceTest {
protected:
    void SetUp() override {
        qxtest::ServiceTest::SetUp();
        ASSERT_TRUE(qxtest::openProductSkin());
        ASSERT_NE(UiTaskDispatcher::create(), nullptr);
        ui::DialogWindow::setWindows11Form(0);
        qxtest::clearQuit();
        ASSERT_TRUE(qxtest::parkPointer());
        ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable,
                                              utility::fromUtf8(service().httpsUrl("")).c_str()));
        m_openId = qxtest::MakerService::uniquePath("openid").substr(1);
        QXReporter::instance().init(utility::fromUtf8(m_openId), L"device-0123456789-0123456789-0123");
    }
    void TearDown() override {
        qxtest::destroyDialogs();
        closeFrame();
        ui::DialogWindow::setWindows11Form(-1);
        ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr);
    }

    void useDrives(std::vector<qxtest::FakeDrive> drives) {
        m_drives.reset();
        m_drives.reset(new qxtest::FakeDrives(std::move(drives)));
    }

    // Shows the window and waits for the first page's install button, which the running-emulator
    // check uncovers.
    void openFrame(const std::wstring& installPath) {
        m_model.reset(new WJDownloaderModel);
        PlayerConfig config;
        config.version = L"9.0.2.3";
        config.downloadUrl = L"http://127.0.0.1:9/download/release/qxinst9.0.2.3.exe";
        m_model->setPlayerConfig(config);
        m_model->setConnectionTest([] { return true; });
        m_model->installPath = installPath;
        m_frame = new WJDownloaderMainFrame(*m_model);
        if (!m_frame->createMainFrame(WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS)) {
            delete m_frame;
            m_frame = nullptr;
            FAIL() << "the main window was not created";
        }
        m_frame->setCloseCallback([this] { m_frame = nullptr; });
        m_frame->showAndActivate();
        m_frame->onVTStatus(true, L"", L"");
        ui::Control* install = control(L"installnowbtn");
        ASSERT_NE(install, nullptr);
        ASSERT_TRUE(pumpDialogs([install] { return install->isVisible(); }, 10000)) << "the first page is not ready";
        pumpDialogs([] { return false; }, 300);
    }
    void closeFrame() {
        if (m_frame != nullptr) {
            ::DestroyWindow(m_frame->hwnd());
            pumpDialogs([this] { return m_frame == nullptr; });
        }
        m_model.reset();
        qxtest::clearQuit();
    }

    ui::Control* control(const wchar_t* name) const { return m_frame != nullptr ? m_frame->findControl(name) : nullptr; }
    bool click(const wchar_t* name) {
        ui::Control* target = control(name);
        return target != nullptr && qxtest::clickControl(*m_frame, *target);
    }
    // Opens the folder section and returns its edit box, shown.
    ui::Edit* openSection() {
        auto* edit = m_frame->find<ui::Edit>(L"pathedit");
        if (edit == nullptr || !click(L"userdefinitionBtn")) return nullptr;
        return pumpDialogs([edit] { return ::IsWindowVisible(edit->handle()) != FALSE; }) ? edit : nullptr;
    }
    // Replaces the edit box's text by real key presses; the box keeps the focus.
    void typeFolder(ui::Edit& edit, const std::wstring& text) {
        ASSERT_TRUE(click(L"pathedit"));
        ASSERT_TRUE(pumpDialogs([&edit] { return ::GetFocus() == edit.handle(); }));
        ASSERT_TRUE(qxtest::xdotool(L"key End shift+Home BackSpace"));
        ASSERT_TRUE(pumpDialogs([&edit] { return edit.text().empty(); })) << qxtest::utf8(edit.text());
        ASSERT_TRUE(qxtest::xdotool(L"type --delay 30 \"" + text + L"\""));
        ASSERT_TRUE(pumpDialogs([&] { return edit.text() == text; })) << qxtest::utf8(edit.text());
    }
    int windowHeight() const {
        RECT frame = {};
        ::GetWindowRect(m_frame->hwnd(), &frame);
        return frame.bottom - frame.top;
    }
    int currentPage() const {
        auto* tabs = m_frame->find<ui::Container>(L"maintab");
        return tabs != nullptr ? tabs->currentIndex() : -1;
    }
    static size_t openBoxes() { return qxtest::threadWindows(L"MessageBoxWindow").size(); }
    // Waits until a box with this message is up.
    static bool boxShown(const std::wstring& message) {
        return pumpDialogs([&message] { return msg::OpenBoxRegistry::contains(message); });
    }

    std::unique_ptr<qxtest::FakeDrives> m_drives;
    std::unique_ptr<WJDownloaderModel> m_model;
    WJDownloaderMainFrame* m_frame = nullptr;
    std::string m_openId;
};

TEST_F(MainFrameScreen, TheLicenceOptionEnablesTheInstallButton) {
    // No drive Q: the click that gets through stops at the folder check, before anything starts.
    useDrives({qxtest::drive(L"C:\\", 50000)});
    ASSERT_NO_FATAL_FAILURE(openFrame(L"Q:\\QXPlayer9\\"));
    ui::Control* install = control(L"installnowbtn");
    auto* accept = m_frame->find<ui::Option>(L"acceptprotocolopt");
    ASSERT_NE(accept, nullptr);
    ASSERT_TRUE(accept->isSelected());
    EXPECT_TRUE(install->isEnabled());

    ASSERT_TRUE(click(L"acceptprotocolopt"));
    ASSERT_TRUE(pumpDialogs([install] { return !install->isEnabled(); })) << "clearing the option disables it";
    EXPECT_FALSE(accept->isSelected());

    // Nothing happening proves nothing when X lost the click: it must have reached the window.
    ASSERT_GE(qxtest::clickControlReaching(*m_frame, *install), 1) << "the click on the disabled button arrives";
    pumpDialogs([] { return openBoxes() > 0; }, 1500);
    EXPECT_EQ(openBoxes(), 0u) << "a click on the disabled button does nothing";
    EXPECT_EQ(currentPage(), 0);
    EXPECT_EQ(m_model->installState, 0);

    ASSERT_TRUE(click(L"acceptprotocolopt"));
    ASSERT_TRUE(pumpDialogs([install] { return install->isEnabled(); })) << "selecting it again enables it";
    EXPECT_TRUE(accept->isSelected());

    ASSERT_TRUE(click(L"installnowbtn"));
    EXPECT_TRUE(boxShown(kUnusablePathText)) << "the enabled button takes the click";
    EXPECT_EQ(currentPage(), 0);
    EXPECT_EQ(m_model->installState, 0);
}

TEST_F(MainFrameScreen, TheFolderSectionTogglesTheWindowHeight) {
    useDrives({qxtest::drive(L"C:\\", 50000)});
    for (float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        qxtest::ScopedScale scoped(scale);
        const int closed = ui::Toolkit::scaled(400), open = ui::Toolkit::scaled(444);
        ASSERT_NO_FATAL_FAILURE(openFrame(L"C:\\QXPlayer9\\"));
        EXPECT_EQ(windowHeight(), closed);
        auto* edit = m_frame->find<ui::Edit>(L"pathedit");
        ASSERT_NE(edit, nullptr);
        EXPECT_FALSE(::IsWindowVisible(edit->handle()));

        ASSERT_TRUE(click(L"userdefinitionBtn"));
        ASSERT_TRUE(pumpDialogs([&] { return windowHeight() == open; })) << windowHeight();
        EXPECT_TRUE(::IsWindowVisible(edit->handle()));
        EXPECT_EQ(qxtest::utf8(edit->text()), "C:\\QXPlayer9\\");
        RECT client = {};
        ::GetClientRect(m_frame->hwnd(), &client);
        EXPECT_LE(edit->rect().bottom, client.bottom) << "the section lies inside the window";

        ASSERT_TRUE(click(L"backBtn"));
        ASSERT_TRUE(pumpDialogs([&] { return windowHeight() == closed; })) << windowHeight();
        EXPECT_FALSE(::IsWindowVisible(edit->handle()));
        closeFrame();
    }
}

// Typed into the folder box and left by a click elsewhere: a folder under "Program Files" is refused
// with its prompt and the box shows the old folder again; another folder is taken with the rules.
TEST_F(MainFrameScreen, ATypedFolderUnderProgramFilesShowsItsPrompt) {
    struct Row {
        const wchar_t* typed;
        const wchar_t* prompt;  // null: none
        const wchar_t* installPath;
    };
    const Row rows[] = {
        {L"C:\\Program Files\\QX", kSystemFolderText, L"C:\\QXPlayer9\\"},
        {L"C:\\Program Files (x86)\\Games", kSystemFolderText, L"C:\\QXPlayer9\\"},
        {L"D:\\Games", nullptr, L"D:\\Games\\tolmira\\QXPlayer9\\"},
    };
    useDrives({qxtest::drive(L"C:\\", 50000), qxtest::drive(L"D:\\", 100000)});
    ASSERT_NO_FATAL_FAILURE(openFrame(L"C:\\QXPlayer9\\"));
    ui::Edit* edit = openSection();
    ASSERT_NE(edit, nullptr);
    RECT placed = {};
    ::GetWindowRect(m_frame->hwnd(), &placed);
    for (const Row& row : rows) {
        SCOPED_TRACE(qxtest::utf8(row.typed));
        m_model->setInstallPath(L"C:\\QXPlayer9\\");
        ASSERT_NO_FATAL_FAILURE(typeFolder(*edit, row.typed));
        // A click on the page's background ends the editing.
        ASSERT_TRUE(qxtest::clickScreen({placed.left + 20, placed.top + 150}));
        ASSERT_TRUE(pumpDialogs([edit] { return ::GetFocus() != edit->handle(); }));
        if (row.prompt != nullptr) {
            EXPECT_TRUE(boxShown(row.prompt));
            EXPECT_FALSE(::IsWindowEnabled(m_frame->hwnd())) << "the box is modal to the window";
        } else {
            pumpDialogs([] { return openBoxes() > 0; }, 1000);
            EXPECT_EQ(openBoxes(), 0u);
        }
        EXPECT_EQ(qxtest::utf8(m_model->getInstallPath()), qxtest::utf8(row.installPath));
        EXPECT_EQ(qxtest::utf8(edit->text()), qxtest::utf8(row.installPath));
        qxtest::destroyDialogs();
        ASSERT_TRUE(pumpDialogs([this] { return ::IsWindowEnabled(m_frame->hwnd()) != FALSE; }));
    }
}

// 4095 MiB free: the install click shows the space box, reports the reason and starts nothing.
TEST_F(MainFrameScreen, ADriveBelow4GiBShowsTheSpaceBoxAndReportsIt) {
    useDrives({qxtest::drive(L"C:\\", 50000), qxtest::drive(L"D:\\", 4095)});
    ASSERT_NO_FATAL_FAILURE(openFrame(L"D:\\QXPlayer9\\"));
    ASSERT_TRUE(click(L"installnowbtn"));
    ASSERT_TRUE(boxShown(kSpaceText));
    EXPECT_EQ(openBoxes(), 1u);
    EXPECT_EQ(currentPage(), 0);
    EXPECT_EQ(m_model->installState, 0);

    QXReporter::instance().flush();
    const auto failures = qxtest::waitForEvents(m_openId, "downloader_start_install_fail", 1);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].property("failure_reason"), "space_notEnough");
    EXPECT_EQ(qxtest::waitForEvents(m_openId, "downloader_start_install", 1).size(), 1u)
        << "the click itself is reported first";
}

// The window closed by its owner while a refused folder is typed: the edit box loses the focus as the
// window destroys it, and no prompt may come up then (it would outlive its owner and call back into the
// deleted window).
TEST_F(MainFrameScreen, ClosingWhileAFolderIsTypedShowsNoPrompt) {
    useDrives({qxtest::drive(L"C:\\", 50000)});
    ASSERT_NO_FATAL_FAILURE(openFrame(L"C:\\QXPlayer9\\"));
    ui::Edit* edit = openSection();
    ASSERT_NE(edit, nullptr);
    ASSERT_NO_FATAL_FAILURE(typeFolder(*edit, L"C:\\Program Files\\QX"));
    m_frame->close(1);
    ASSERT_TRUE(pumpDialogs([this] { return m_frame == nullptr; }));
    pumpDialogs([] { return openBoxes() > 0; }, 500);
    EXPECT_EQ(openBoxes(), 0u);
    EXPECT_FALSE(msg::OpenBoxRegistry::contains(kSystemFolderText));
}

}  // namespace
