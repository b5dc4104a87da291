/*
 * Fills a temporary tree with fixture files and small generated /bin/sh programs, so that the code
 * under test meets a machine of the test's choosing. The commands that record their arguments
 * share one key, the std::hash of their machine path in decimal: outputs go to fixture-output
 * under that key, arguments to fixture-args, and arguments() computes the same key to read them
 * back. The constructor makes fixture-args before a script can run, since a shell redirection
 * creates a file but not its folder.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "MachineRoot.h"
#include "support/TestPaths.h"

namespace software_test
{
// Reads in binary so that the text is byte for byte that of the file. A missing fixture throws; an
// empty string instead would look like a program that printed nothing.
std::string fixture(const std::string& relative)
{
    const std::string path = testsupport::testPath("WEXCM_FIXTURE_DIR") + "/" + relative;
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        throw std::runtime_error("missing fixture " + path);
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// m_scope takes the path of m_tree, so the tree must be declared first in the class; on
// destruction the scope then ends before the tree does.
MachineRoot::MachineRoot() : m_tree(), m_scope(m_tree.path().c_str())
{
    // The unprivileged user runs most commands and must record their arguments.
    ::chmod(m_tree.mkdir("fixture-args").c_str(), 0777);
}

// substr(1) drops the leading slash, turning "/etc/os-release" into "etc/os-release" below the
// tree. The path must therefore be absolute: a relative one would lose its first letter, and an
// empty one throws std::out_of_range.
void MachineRoot::file(const std::string& machinePath, const std::string& content) const
{
    m_tree.write(machinePath.substr(1), content);
}

// The script writes its arguments with ">", so a second run replaces the record of the first. Run
// without arguments, printf still writes one blank line, which keeps such a run distinct from
// none.
void MachineRoot::command(const std::string& machinePath, const std::string& output,
                          int status) const
{
    const std::string name = std::to_string(std::hash<std::string>()(machinePath));
    // The output lives in a file that the script prints with cat, so quotes, dollar signs and
    // backslashes in it never pass through the shell.
    const std::string outputFile = m_tree.write("fixture-output/" + name, output);
    const std::string argsFile = path() + "/fixture-args/" + name;
    m_tree.write(machinePath.substr(1),
                 "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile + "'\ncat '" + outputFile +
                     "'\nexit " + std::to_string(status) + "\n",
                 0755);
}

void MachineRoot::commandByLastArgument(const std::string& machinePath,
                                        const std::map<std::string, std::string>& outputs) const
{
    const std::string name = std::to_string(std::hash<std::string>()(machinePath));
    // Arguments are appended here, so several runs add up in one record. The empty loop "for last"
    // walks over the arguments and leaves the final one in $last for the case below.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + path() + "/fixture-args/" +
                         name + "'\nfor last; do :; done\ncase \"$last\" in\n";
    int n = 0;
    for (const auto& [argument, output] : outputs)
    {
        // The counter gives each argument its own output file: key.0, key.1 and so on, in the
        // map's sorted order.
        const std::string outputFile =
            m_tree.write("fixture-output/" + name + "." + std::to_string(n++), output);
        script += "'";
        script += argument;
        script += "') cat '";
        script += outputFile;
        script += "'; exit 0;;\n";
    }
    script += "esac\necho \"package $last is not installed\"\nexit 1\n";
    m_tree.write(machinePath.substr(1), script, 0755);
}

// The script walks its arguments: -q is skipped, and --qf shifts once more so that the format is
// not taken for a package name. With only VMware-esx known, a query for VMware-esx and
// vmware-release prints the first output, then "package vmware-release is not installed", and
// exits 1.
void MachineRoot::rpmQuery(const std::string& machinePath,
                           const std::map<std::string, std::string>& outputs) const
{
    const std::string name = std::to_string(std::hash<std::string>()(machinePath));
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + path() + "/fixture-args/" +
                         name +
                         "'\nmissing=0\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in\n"
                         "  -q) ;;\n  --qf) shift ;;\n";
    int n = 0;
    for (const auto& [argument, output] : outputs)
    {
        const std::string outputFile =
            m_tree.write("fixture-output/" + name + ".rpm" + std::to_string(n++), output);
        script += "  '";
        script += argument;
        script += "') cat '";
        script += outputFile;
        script += "'; echo ;;\n";
    }
    script +=
        "  *) echo \"package $1 is not installed\"; missing=$((missing + 1)) ;;\n"
        "  esac\n  shift\ndone\nexit $missing\n";
    m_tree.write(machinePath.substr(1), script, 0755);
    m_tree.write("var/lib/rpm/rpmdb.sqlite", "");  // the database such an rpm reads
}

void MachineRoot::script(const std::string& machinePath, const std::string& body) const
{
    m_tree.write(machinePath.substr(1), "#!/bin/sh\n" + body + "\n", 0755);
}

void MachineRoot::copyFixture(const std::string& relative, const std::string& machinePath) const
{
    namespace fs = std::filesystem;
    const fs::path target = fs::path(path()) / machinePath.substr(1);
    fs::create_directories(target);
    fs::copy(fs::path(testsupport::testPath("WEXCM_FIXTURE_DIR")) / relative, target,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(target))
    {
        // Folders become 0755 and files 0644, whatever modes the copied fixtures had.
        fs::permissions(entry.path(), entry.is_directory()
                                          ? fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec
                                          : fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
    }
}

// A command that never ran has no record; the stream then fails to open and the iterators meet at
// once, giving "".
std::string MachineRoot::arguments(const std::string& machinePath) const
{
    const std::string name = std::to_string(std::hash<std::string>()(machinePath));
    std::ifstream in(path() + "/fixture-args/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string buildRpmDatabase(const tovik_test::TempTree& tree, const std::string& spec)
{
    const std::string specFile = tree.write("rpm-fixture.spec", spec);
    const std::string top = tree.mkdir("rpm-top");
    const std::string db = tree.mkdir("rpm-db");
    // The steps are chained with &&, so a failure in one skips the rest and gives a non-zero
    // status. The *.rpm glob stands outside the quotes for the shell to expand, and looks in
    // RPMS/noarch only, so the spec must build noarch packages. The capital X in a+rX adds search
    // permission to folders without making plain files executable.
    const std::string build =
        "rpmbuild -bb --quiet --define '_topdir " + top + "' --define '_build_id_links none' '" +
        specFile + "' >/dev/null 2>&1 && rpm --dbpath '" + db +
        "' --justdb --nodeps --noscripts --ignoresize -i '" + top +
        "'/RPMS/noarch/*.rpm >/dev/null 2>&1 && chmod -R a+rX '" + tree.path() + "'";
    return std::system(build.c_str()) == 0 ? db : std::string();
}
}  // namespace software_test
