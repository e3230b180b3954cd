// The hidden receiver window and the sender: which messages reach the handler, and how.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "support/test_support.h"
#include "utility/WindowIPC.h"

namespace {

// Opens a receiver window in the test process, sends and posts messages to it, and compares what
// reaches the handler with the expected order. Recorder keeps each call as a Received entry, and
// posted messages get there only while the test pumps its queue. The second test covers a sender
// that finds no window.
struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class Recorder : public utility::IWindowIPCHandle {
public:
    LRESULT onHandleWindowIPC(UINT message, WPARAM wParam, LPARAM lParam) override {
        received.push_back({message, wParam, lParam});
        return 0;
    }
    std::vector<Received> received;
};

const wchar_t kTestClass[] = L"{qx-ipc-test-window}";

TEST(WindowIPC, ReceiverIsAHiddenTopLevelWindowThatSendersFind) {
    // Declared before the receiver, so it is destroyed after the window that calls it.
    Recorder recorder;
    WindowIPCReceiver receiver;
    ASSERT_TRUE(receiver.open(kTestClass, &recorder));
    EXPECT_FALSE(::IsWindowVisible(receiver.window()));
    EXPECT_EQ(::GetAncestor(receiver.window(), GA_PARENT), ::GetDesktopWindow()) << "not a message-only window";

    utility::WindowIPC sender;
    ASSERT_TRUE(sender.open(kTestClass, L""));
    EXPECT_EQ(sender.window(), receiver.window());

    // WM_USER and WM_TIMER must not reach the handler. The other five, with WM_COPYDATA, make the
    // six awaited below.
    const UINT messages[] = {WM_USER, WM_USER + 1, kMsgShowMainWindow, kMsgInstallFailed, kMsgInstallProgress,
                             kMsgInstallSucceeded, WM_TIMER + 0};
    for (UINT m : messages) ASSERT_TRUE(sender.postData(m, static_cast<WPARAM>(-7), 0));
    COPYDATASTRUCT copy = {1, 0, nullptr};
    ::SendMessageW(receiver.window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
    ASSERT_TRUE(qxtest::pumpUntil([&] { return recorder.received.size() >= 6; }));
    // Pumps 100 ms more, so that an unwanted seventh message would have time to show up.
    qxtest::pumpUntil([] { return false; }, 100);

    std::vector<UINT> seen;
    for (const auto& r : recorder.received) seen.push_back(r.message);
    // WM_COPYDATA was sent, so it arrives before the posted ones are pumped.
    EXPECT_EQ(seen, (std::vector<UINT>{WM_COPYDATA, WM_USER + 1, kMsgShowMainWindow, kMsgInstallFailed,
                                       kMsgInstallProgress, kMsgInstallSucceeded}));
    // Entry 3 is kMsgInstallFailed, after WM_COPYDATA, WM_USER + 1 and kMsgShowMainWindow.
    EXPECT_EQ(static_cast<int>(recorder.received[3].wParam), -7) << "the error code keeps its sign";
}

TEST(WindowIPC, SenderWithoutReceiverPostsNothing) {
    utility::WindowIPC sender;
    EXPECT_FALSE(sender.open(L"{qx-no-such-window}", L""));
    EXPECT_FALSE(sender.postData(kMsgShowMainWindow, 0, 0));
}

}  // namespace
