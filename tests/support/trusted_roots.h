// The current user's trusted roots in the run's Wine prefix, for tests of WinINet's certificate checks.
#pragma once

#include <windows.h>

#include <string>

#include "utility/handle.h"

namespace qxtest {

// The DER bytes of a PEM certificate; empty when it cannot be read.
std::string pemToDer(const std::string& pem);
void removeUserRoot(const std::string& der);

// A root trusted for the life of the object.
class TrustedUserRoot {
public:
    explicit TrustedUserRoot(const std::string& der);
    ~TrustedUserRoot() { removeUserRoot(m_der); }
    TrustedUserRoot(const TrustedUserRoot&) = delete;
    TrustedUserRoot& operator=(const TrustedUserRoot&) = delete;
    bool added() const { return m_added; }

private:
    std::string m_der;
    bool m_added = false;
};

// Tests that change the trusted roots take turns, across the run's processes.
class TrustedRootsTurn {
public:
    TrustedRootsTurn();
    ~TrustedRootsTurn();
    TrustedRootsTurn(const TrustedRootsTurn&) = delete;
    TrustedRootsTurn& operator=(const TrustedRootsTurn&) = delete;
    bool owned() const { return m_owned; }

private:
    utility::UniqueHandle m_mutex;
    bool m_owned = false;
};

// Runs this test program again for the tests of one suite (usually DISABLED_ ones, which see what this
// process cannot, such as a root trusted after its chain engine started). The child must call
// markChildRan; the result is the child's exit code, or -2 when no test of the suite ran.
int runChildSuite(const std::string& suite, DWORD timeoutMs = 60000);
void markChildRan();

}  // namespace qxtest
