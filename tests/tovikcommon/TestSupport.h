// Helpers shared by the tovikcommon tests: a simulated machine's roots, a
// temporary folder tree, and fixture commands. Built on tests/support.
#pragma once

#include <string>

#include "base/String.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace tovik_test
{
// A simulated machine: sets (or, for null, unsets) both roots of
// base/FixedPath.h, the system's and the host's, to ROOT for its lifetime
// and restores the previous values afterwards.
class RootScope
{
public:
    explicit RootScope(const char* root);

private:
    testsupport::ScopedEnv m_system;
    testsupport::ScopedEnv m_host;
};

// A temporary folder (mode 0755, so the unprivileged user may enter it when
// the tests run as root), removed with everything in it at the end.
class TempTree : public testsupport::TempDir
{
public:
    TempTree() : testsupport::TempDir("tovikcommon-test", 0755) {}
};

// fixtureCommand: a fixture command of tests/fixtures/tovikcommon/bin, copied
// once per test run into a temporary folder that every user may enter, so
// that it also runs as the unprivileged user whatever the permissions of the
// folders above the source tree.
std::string fixtureCommand(const std::string& name);
}  // namespace tovik_test
