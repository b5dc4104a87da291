// Helpers shared by the tovikcommon tests: a scoped fixed-path root, a
// temporary folder tree, and fixture commands.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/String.h"

namespace tovik_test
{
// A simulated machine: sets (or, for null, unsets) both roots of
// base/FixedPath.h, the system's and the host's, to ROOT for its lifetime
// and restores the previous values afterwards.
class RootScope
{
public:
    explicit RootScope(const char* root);
    ~RootScope();
    RootScope(const RootScope&) = delete;
    RootScope& operator=(const RootScope&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_previous;
};

// A temporary folder (mode 0755, so the unprivileged user may enter it when
// the tests run as root), removed with everything in it at the end.
class TempTree
{
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& path() const { return m_path; }
    // write: a file below the tree (folders made as needed), mode 0644.
    std::string write(const std::string& relative, const std::string& content,
                      unsigned mode = 0644) const;
    std::string mkdir(const std::string& relative) const;
    std::string symlink(const std::string& relative, const std::string& target) const;

private:
    std::string m_path;
};

// fixtureCommand: a fixture command of tests/fixtures/tovikcommon/bin, copied
// once per test run into a temporary folder that every user may enter, so
// that it also runs as the unprivileged user whatever the permissions of the
// folders above the source tree.
std::string fixtureCommand(const std::string& name);
}  // namespace tovik_test
