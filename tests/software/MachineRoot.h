// MachineRoot: a temporary machine for the tests of the software library. The
// machine's files and programs are placed below it through the root seam for
// the lifetime of the object: files at their absolute paths, and commands as
// scripts that print a captured output, exit with a chosen status and record
// the arguments they were given (one per line).
#pragma once

#include <map>
#include <string>

#include "TestSupport.h"
#include "base/String.h"

namespace software_test
{
// The text of a fixture file of tests/fixtures (relative path).
std::string fixture(const std::string& relative);

class MachineRoot
{
public:
    MachineRoot();
    const std::string& path() const { return m_tree.path(); }

    // file: content at the absolute machine path.
    void file(const std::string& machinePath, const std::string& content) const;
    // command: a program at the absolute machine path that prints output and
    // exits with status.
    void command(const std::string& machinePath, const std::string& output, int status = 0) const;
    // commandByLastArgument: a program that prints the output given for its
    // last argument and exits 0, or prints "package <arg> is not installed"
    // and exits 1 for any other (the way rpm -q answers).
    void commandByLastArgument(const std::string& machinePath,
                               const std::map<std::string, std::string>& outputs) const;
    // rpmQuery: an rpm that answers "-q --qf FORMAT NAME..." the way rpm does
    // for several names: per name in order, the output given for it and a
    // line end, or "package <name> is not installed"; the status is the
    // count of names not installed. The machine gets an (empty) RPM
    // database with it: rpm is asked only where one exists.
    void rpmQuery(const std::string& machinePath,
                  const std::map<std::string, std::string>& outputs) const;
    // script: a shell script at the absolute machine path (the body follows
    // "#!/bin/sh"), e.g. one that runs a real tool on a fixture database.
    void script(const std::string& machinePath, const std::string& body) const;
    // copyFixture: the fixture folder of tests/fixtures (relative path) copied
    // to the absolute machine path, readable by every user.
    void copyFixture(const std::string& relative, const std::string& machinePath) const;
    // arguments: what the command at machinePath was last given, one per line;
    // empty when it did not run.
    std::string arguments(const std::string& machinePath) const;

private:
    tovik_test::TempTree m_tree;
    tovik_test::RootScope m_scope;
};

// buildRpmDatabase: builds the packages of an rpm spec text with rpmbuild and
// installs them (database only) into a fresh database below tree, readable
// by every user; its folder, or "" when rpmbuild or rpm failed.
std::string buildRpmDatabase(const tovik_test::TempTree& tree, const std::string& spec);
}  // namespace software_test
