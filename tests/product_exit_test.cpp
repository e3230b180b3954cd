// The product's exit while every server it talks to has gone silent: prompt, clean, no thread ended by force.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ServiceAddresses.h"
#include "support/product_run.h"
#include "support/test_support.h"

namespace {

// Takes every connection on a loopback port and never answers: each request of the product stalls.
class SilentServer {
public:
    SilentServer() {
        WSADATA wsa;
        m_started = ::WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
        m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        if (m_listener == INVALID_SOCKET ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 64) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { acceptAll(); });
    }
    ~SilentServer() {
        if (m_listener != INVALID_SOCKET) ::closesocket(m_listener);  // ends the accept loop
        if (m_thread.joinable()) m_thread.join();
        for (SOCKET s : m_connections) ::closesocket(s);
        if (m_started) ::WSACleanup();
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return m_port; }
    size_t connections() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_connections.size();
    }

private:
    void acceptAll() {
        for (;;) {
            SOCKET s = ::accept(m_listener, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            std::lock_guard<std::mutex> lock(m_lock);
            m_connections.push_back(s);
        }
    }

    bool m_started = false;
    SOCKET m_listener = INVALID_SOCKET;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<SOCKET> m_connections;
};

class ScopedServiceBase {
public:
    explicit ScopedServiceBase(const std::wstring& base) {
        ::SetEnvironmentVariableW(kServiceOverrideVariable, base.c_str());
    }
    ~ScopedServiceBase() { ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr); }
};

// The configuration fetch and the statistics are stuck when the window closes: the process still ends
// within five seconds, with exit code 0, having asked each thread to stop rather than ending it.
TEST(ProductExit, EveryServerSilentStillEndsPromptlyAndCleanly) {
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    ScopedServiceBase base(L"http://127.0.0.1:" + std::to_wstring(silent.port()));
    qxtest::TempDir dir;
    qxtest::ProductRun run(dir.path(), L"qxplayer9_com.example.racing_1234567_89_1_a.exe");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForLog("player, create main window...")) << run.log();
    // The configuration document, then the campaign's, are on their way and stuck.
    ASSERT_TRUE(run.waitForLog("WJDownloaderModel::_threadGetPlayerUrl\t(")) << run.log();
    const DWORD begin = ::GetTickCount();
    while (silent.connections() == 0 && ::GetTickCount() - begin < 10000) ::Sleep(50);
    ASSERT_NE(silent.connections(), 0u);
    ::Sleep(500);  // inside the blocked calls

    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.waitExit(5000), 0) << run.log();
    const std::string log = run.log();
    EXPECT_NE(log.find("clear end"), std::string::npos) << log;
    EXPECT_EQ(log.find("thread terminated after"), std::string::npos) << log;
}

}  // namespace
