// Service addresses: the loopback-only override and the address forms built from it.
#include <gtest/gtest.h>

#include <windows.h>

#include "net/ServiceAddresses.h"

namespace {

TEST(ServiceAddresses, OverrideIsHonouredOnlyForLoopback) {
    struct Case {
        const wchar_t* value;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"https://127.0.0.1:8443", L"https://127.0.0.1:8443"},
        {L"http://127.0.0.1:8080/", L"http://127.0.0.1:8080"},
        {L"https://127.1.2.3", L"https://127.1.2.3"},
        {L"https://LOCALHOST:1", L"https://LOCALHOST:1"},
        {L"https://127.0.0.1:8443/qxtest/12_3", L"https://127.0.0.1:8443/qxtest/12_3"},
        {L"https://127.0.0.1:8443/qxtest/12_3/", L"https://127.0.0.1:8443/qxtest/12_3"},
        {L"https://127.0.0.1:8443/a/../b", L""},
        {L"https://127.0.0.1:8443/a/./b", L""},
        {L"https://127.0.0.1:8443//b", L""},
        {L"https://127.0.0.1:8443/a%2Fb", L""},
        {L"https://127.0.0.1:8443/a?x=1", L""},
        {L"https://127.0.0.1:8443/a#x", L""},
        {L"https://127.0.0.1:8443/a\\b", L""},
        {L"https://127.0.0.1:8443/@evil.example", L""},
        {L"https://10.0.0.1:8443", L""},
        {L"https://127.0.0.1.evil.example", L""},
        {L"https://127.0.0.1@evil.example", L""},
        {L"https://evil.example/127.0.0.1", L""},
        {L"https://127.0.0.256", L""},
        {L"https://127.0.0.1:", L""},
        {L"https://127.0.0.1:80a", L""},
        {L"ftp://127.0.0.1", L""},
        {L"127.0.0.1:80", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(loopbackBaseFrom(c.value), c.expected) << c.value;
}

TEST(ServiceAddresses, EveryServiceFollowsTheOverride) {
    ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable, L"https://127.0.0.1:9443"));
    EXPECT_EQ(serviceUrl(Service::Resource, servicepath::kConfig), L"https://127.0.0.1:9443/qx/tolmiraex");
    EXPECT_EQ(serviceUrl(Service::Collection, servicepath::kCollection),
              L"https://127.0.0.1:9443/collection/biz/upload");
    EXPECT_EQ(regionalHomePage(L"kr"), L"https://127.0.0.1:9443/kr/");
    ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable, L"https://127.0.0.1:9443/qxtest/7_1"));
    EXPECT_EQ(serviceUrl(Service::Api, servicepath::kLogUploadUrl),
              L"https://127.0.0.1:9443/qxtest/7_1/ruv/oss/ruv/error-log-temporary-upload-url");
    ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable, L"https://192.168.1.2:9443"));
    EXPECT_EQ(serviceBase(Service::Api).find(L"192.168"), std::wstring::npos);
    ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr);
    EXPECT_EQ(regionalHomePage(L"kr").substr(0, 11), L"https://kr.");
}

}  // namespace
