/*
 * Exercises the file helpers against real files in a temporary tree: privileged and unprivileged
 * reads, opens, stats, link following, removal, folder listings and the check on links met in a
 * recursive walk. Each test builds its own tree, makes the calls and compares contents, errno or
 * exceptions with fixed expectations. Tests that depend on a second user's identity skip unless
 * the effective user is root, so an ordinary run covers less. Output arguments are often filled
 * with stale values first, so that a call which fails without clearing them is noticed.
 */
#include "tovikcommon/FileAccess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Logger.h"
#include "base/TestLogAppender.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/Grep.h"
#include "tovikcommon/PrivilegedFileSystem.h"

namespace
{
using base::String;
using base::StringArray;
using TOVIKNS2::FileUtils;

// Collects everything from the descriptor's current position until read returns 0 or an error;
// both end the loop in the same way. The descriptor stays open and remains the caller's to close.
std::string readFd(int fd)
{
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0)
    {
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(FileAccess, ReadsLinesAndTextAndFailsOnAMissingFile)
{
    tovik_test::TempTree tree;
    // The text holds the awkward cases of line splitting: an empty line, leading blanks and a last
    // line without a newline. It must give exactly four lines, with the blanks before "8 0 sda"
    // kept.
    const String path(tree.write("partitions", "major minor\n\n   8 0 sda\nno end"));
    // Both variants must behave alike on a file that either may read, so the same checks run once
    // for each.
    for (const bool privileged : {false, true})
    {
        SCOPED_TRACE(privileged ? "privileged" : "unprivileged");
        StringArray lines;
        String text;
        ASSERT_TRUE(privileged ? FileUtils::readContentsPrivileged(path, lines)
                               : FileUtils::readContentsUnprivileged(path, lines));
        EXPECT_EQ(StringArray({"major minor", "", "   8 0 sda", "no end"}), lines);
        ASSERT_TRUE(privileged ? FileUtils::readContentsPrivileged(path, text)
                               : FileUtils::readContentsUnprivileged(path, text));
        EXPECT_EQ(String("major minor\n\n   8 0 sda\nno end"), text);

        const String missing(tree.path() + "/missing");
        // Old contents are put in first: a failed read has to empty the output as well as return
        // false, or a caller would go on with the data of an earlier file.
        lines = {"stale"};
        text = "stale";
        EXPECT_FALSE(privileged ? FileUtils::readContentsPrivileged(missing, lines)
                                : FileUtils::readContentsUnprivileged(missing, lines));
        EXPECT_TRUE(lines.empty());
        EXPECT_FALSE(privileged ? FileUtils::readContentsPrivileged(missing, text)
                                : FileUtils::readContentsUnprivileged(missing, text));
        EXPECT_TRUE(text.empty());
    }

    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    const base::Logger logger("tovik.test");
    EXPECT_TRUE(FileUtils::catToLogUnprivileged(path, logger, "Processor:   ", true));
    // One message for each line of the file, the empty one included. The prefix is put before the
    // line unchanged: its three trailing blanks and the three leading ones of "   8 0 sda" make
    // the six in the message checked next.
    EXPECT_EQ(4u, log->countAtLevel(base::E_DEBUG_LEVEL));
    EXPECT_TRUE(log->hasMessage("Processor:      8 0 sda", base::E_DEBUG_LEVEL));
    EXPECT_FALSE(
        FileUtils::catToLogUnprivileged(String(tree.path() + "/missing"), logger, "", false));
    // The call on the missing file passed false as its last argument, unlike the debug call above,
    // so the info level is where a stray message is looked for.
    EXPECT_EQ(0u, log->countAtLevel(base::E_INFO_LEVEL));

    base::IFileStream in;
    ASSERT_TRUE(TOVIKNS2::openFileUnprivileged(path, in));
    std::string first;
    std::getline(in, first);
    EXPECT_EQ("major minor", first);
    // The stream is still open on the first file here, so the result has to report the new open
    // and not the state left by the old one.
    EXPECT_FALSE(TOVIKNS2::openFileUnprivileged(String(tree.path() + "/missing"), in));
}

TEST(FileAccess, UnprivilegedReadsDoNotHaveRootsRights)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root: the unprivileged user differs from the process only then";
    }
    tovik_test::TempTree tree;
    // Mode 0600 in a process running as root makes the file readable by root alone; another user
    // falls under the "other" bits, which are all clear.
    const String secret(tree.write("secret", "root only\n", 0600));
    StringArray lines;
    EXPECT_FALSE(FileUtils::readContentsUnprivileged(secret, lines));
    base::IFileStream in;
    EXPECT_FALSE(TOVIKNS2::openFileUnprivileged(secret, in));
    // The pattern "." would match the file's only line, so an empty result shows that the file was
    // not read. Grep reports this as no lines rather than by an exception.
    EXPECT_TRUE(TOVIKNS2::grep_unpriv(".", secret, "", 0, 5).empty());
    // The counter-check: the same file is readable with root's rights, so the refusals above come
    // from the rights and not from the path or the contents.
    EXPECT_TRUE(FileUtils::readContentsPrivileged(secret, lines));
    EXPECT_EQ(StringArray({"root only"}), lines);
}

TEST(FileAccess, PrivilegedOpenRefusesLinksWhereAsked)
{
    tovik_test::TempTree tree;
    const std::string target = tree.write("real", "data");
    const String link(tree.symlink("link", target));

    // Without O_NOFOLLOW a final link is followed, and the text read back is the target's.
    base::AutoDescriptor followed = TOVIKNS2::openFilePrivileged(link, O_RDONLY);
    ASSERT_GE(followed.get(), 0);
    EXPECT_EQ("data", readFd(followed.get()));

    // Cleared first, so that the ELOOP checked below must come from this open and not from an
    // earlier call.
    errno = 0;
    base::AutoDescriptor refused = TOVIKNS2::openFilePrivileged(link, O_RDONLY | O_NOFOLLOW);
    EXPECT_EQ(-1, refused.get());
    EXPECT_EQ(ELOOP, errno);

    // A link further up the path is not the final component: O_NOFOLLOW does
    // not refuse it.
    tree.mkdir("dir");
    tree.write("dir/inner", "inner");
    tree.symlink("dirlink", tree.path() + "/dir");
    // Here "dirlink" is a middle component and "inner" a regular file, so the open succeeds under
    // the same flags that refused the link above.
    base::AutoDescriptor through =
        TOVIKNS2::openFilePrivileged(String(tree.path() + "/dirlink/inner"), O_RDONLY | O_NOFOLLOW);
    ASSERT_GE(through.get(), 0);
    EXPECT_EQ("inner", readFd(through.get()));

    EXPECT_EQ(-1, TOVIKNS2::openFilePrivileged(String(tree.path() + "/nothing"), O_RDONLY).get());

    // Creating: a new name is made, but never through a link standing there.
    EXPECT_GE(TOVIKNS2::openFilePrivileged(String(tree.path() + "/made"), O_WRONLY | O_CREAT).get(),
              0);
    // The target does not exist yet. A plain open with O_CREAT would follow the link and create
    // "created-elsewhere", so the test checks both that the open fails and that no such file has
    // appeared.
    const String trap(tree.symlink("trap", tree.path() + "/created-elsewhere"));
    EXPECT_EQ(-1, TOVIKNS2::openFilePrivileged(trap, O_WRONLY | O_CREAT).get());
    EXPECT_FALSE(FileUtils::pathExistsPrivileged(String(tree.path() + "/created-elsewhere")));
}

TEST(FileAccess, TerminalOpenedForProbingReadsAndWrites)
{
    // A pseudo-terminal gives the test a real terminal device without hardware. The other side can
    // be opened only after grantpt and unlockpt have succeeded on the master, and O_NOCTTY keeps
    // it from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, ::grantpt(master));
    ASSERT_EQ(0, ::unlockpt(master));
    const String terminal(::ptsname(master));
    // The flags name no access mode, and O_RDONLY is 0, so by themselves they ask for reading
    // only. For a terminal the open must widen this to reading and writing.
    base::AutoDescriptor probe = TOVIKNS2::openFilePrivileged(terminal, O_NONBLOCK | O_NOCTTY);
    ASSERT_GE(probe.get(), 0);
    // F_GETFL returns the access mode together with status flags such as O_NONBLOCK; the mask
    // keeps just the access mode for the comparison.
    EXPECT_EQ(O_RDWR, ::fcntl(probe.get(), F_GETFL) & O_ACCMODE)
        << "a modem probe writes commands to the device";

    tovik_test::TempTree tree;
    const String plain(tree.write("plain", "x"));
    // Again no access mode is given, but the path is a regular file, so nothing is widened: the
    // choice depends on the kind of file opened.
    base::AutoDescriptor file = TOVIKNS2::openFilePrivileged(plain, O_NONBLOCK);
    ASSERT_GE(file.get(), 0);
    EXPECT_EQ(O_RDONLY, ::fcntl(file.get(), F_GETFL) & O_ACCMODE) << "other files stay read-only";
    ::close(master);
}

TEST(FileAccess, PrivilegedReadsRefuseAUsersLinkToAnotherOwnersFile)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to give links to another owner";
    }
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    tovik_test::TempTree tree;
    // This file stays with root while "own" is handed to nobody. The two links below then differ
    // only in whether the link and its target have the same owner.
    const std::string shadow = tree.write("shadow", "root:secret\n", 0600);
    const std::string own = tree.write("own", "mine\n");
    ASSERT_EQ(0, ::chown(own.c_str(), nobody->pw_uid, nobody->pw_gid));
    const std::string planted = tree.symlink("home/u/planted", shadow);
    const std::string ownLink = tree.symlink("home/u/ownlink", own);
    // lchown changes the owner of the link itself. Plain chown would follow it and give away the
    // target, and then the owners would no longer differ.
    ASSERT_EQ(0, ::lchown(planted.c_str(), nobody->pw_uid, nobody->pw_gid));
    ASSERT_EQ(0, ::lchown(ownLink.c_str(), nobody->pw_uid, nobody->pw_gid));

    StringArray lines;
    errno = 0;
    EXPECT_FALSE(FileUtils::readContentsPrivileged(String(planted), lines))
        << "a user's link must not lead a privileged read to root's file";
    EXPECT_EQ(-1, TOVIKNS2::openFilePrivileged(String(planted), O_RDONLY).get());
    // EACCES sets this refusal apart from the ELOOP that O_NOFOLLOW gives: the link may not be
    // followed because of who owns it and its target.
    EXPECT_EQ(EACCES, errno);
    // Grep goes by the same rule and shows the refusal as an empty result, although "." matches
    // the line in the file.
    EXPECT_TRUE(TOVIKNS2::grep_priv(".", String(planted), "", 0, 5).empty());

    ASSERT_TRUE(FileUtils::readContentsPrivileged(String(ownLink), lines))
        << "a link to a file of the link's owner is followed";
    EXPECT_EQ(StringArray({"mine"}), lines);

    const std::string victim = tree.write("etc/victim", "keep\n");
    const std::string dirLink = tree.symlink("home/u/etc", tree.path() + "/etc");
    ASSERT_EQ(0, ::lchown(dirLink.c_str(), nobody->pw_uid, nobody->pw_gid));
    // The link is a middle component here and "victim" a regular file of root, so looking at the
    // last component alone would let the removal through. The owner rule has to hold for links on
    // the way too.
    EXPECT_FALSE(FileUtils::removeFilePrivileged(String(dirLink + "/victim")))
        << "a user's folder link must not lead a privileged removal elsewhere";
    EXPECT_TRUE(FileUtils::pathExistsPrivileged(String(victim)));
}

TEST(FileAccess, RootSeamMovesEveryFixedPath)
{
    tovik_test::TempTree tree;
    tree.write("etc/mtab", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /data xfs rw 0 0\n");
    tree.write("proc/mounts", "/dev/root / ext4 rw 0 0\n");
    tree.symlink("etc/mounts-link", "/proc/mounts");  // absolute: resolved below the root
    tree.write("usr/bin/uptime", "#!/bin/sh\necho up\n", 0755);
    tree.write("etc/glent/glent.conf", "x\n");
    // Relative link text counts from the link's own folder: "../../sdb1" below /dev/disk/by-label
    // is /dev/sdb1. No such file is created in the tree, so the link dangles.
    tree.symlink("dev/disk/by-label/data", "../../sdb1");
    // While this object lives, absolute paths given to the helpers are looked up below the tree,
    // so the calls that follow name /etc/mtab and not the tree's own path.
    const tovik_test::RootScope root(tree.path().c_str());

    StringArray lines;
    ASSERT_TRUE(FileUtils::readContentsUnprivileged("/etc/mtab", lines));
    EXPECT_EQ(2u, lines.size());
    // Opening the link through the kernel alone would end at the machine's real /proc/mounts. The
    // single expected line is the tree's version, which proves that the absolute target was placed
    // below the root as well.
    ASSERT_TRUE(FileUtils::readContentsPrivileged("/etc/mounts-link", lines));
    EXPECT_EQ(StringArray({"/dev/root / ext4 rw 0 0"}), lines);
    EXPECT_GE(TOVIKNS2::openFilePrivileged("/etc/mtab", O_RDONLY).get(), 0);
    base::IFileStream in;
    EXPECT_TRUE(TOVIKNS2::openFileUnprivileged("/proc/mounts", in));
    EXPECT_EQ(StringArray({"/dev/sdb1 /data xfs rw 0 0"}),
              TOVIKNS2::grep_unpriv("^/dev/sdb1", "/etc/mtab", "", 0, 5));
    // Option 2 ignores case, so the upper-case pattern finds the lower-case line; the pattern is
    // anchored at the start, which leaves out the sdb1 line.
    EXPECT_EQ(StringArray({"/dev/sda1 / ext4 rw 0 0"}),
              TOVIKNS2::grep_priv("^/DEV/SDA1", "/etc/mtab", "", 2, 5));

    StringArray names;
    ASSERT_TRUE(TOVIKNS2::FileOperations::getDirectoryContentsPrivileged("/etc", names));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), String("mtab")));
    // The result comes back without the tree's prefix. Callers can pass it to the helpers again,
    // which would not work with a path that already contains the root.
    EXPECT_EQ(String("/proc/mounts"), TOVIKNS2::PrivilegedFileSystem::realPath("/etc/mounts-link"));
    EXPECT_EQ(base::FileSystem::FileInformation::E_FILE_TYPE_FILE,
              FileUtils::statFilePrivileged("/etc/mounts-link").type);
    EXPECT_TRUE(FileUtils::isDirectoryPrivileged("/etc"));
    EXPECT_TRUE(FileUtils::pathExistsPrivileged("/proc/mounts"));
    EXPECT_FALSE(FileUtils::pathExistsPrivileged(String(tree.path() + "/etc/mtab")))
        << "a path already under the root is placed again, so it is not found";

    // The empty element between the two colons must not end the search. The program is found in
    // /usr/bin, and its path is returned as seen from below the root.
    EXPECT_EQ(String("/usr/bin/uptime"), FileUtils::locateExecutable("uptime", "/bin::/usr/bin"));
    EXPECT_EQ(String(), FileUtils::locateExecutable("mtab", "/etc"))
        << "a file that is not executable is not a program";
    // The first folder does not exist in the tree, so the search has to go on to the second one.
    EXPECT_EQ(String("/etc/glent/glent.conf"),
              FileUtils::searchPathForFile("/opt/glent/etc:/etc/glent", "glent.conf", "", ":"));
    // Neither folder holds the file, so the third argument, "none", comes back as the default.
    EXPECT_EQ(String("none"), FileUtils::searchPathForFile("/opt:/usr", "glent.conf", "none", ":"));
    // Gives the expected path although the target does not exist: the answer is built from the
    // link's text and does not depend on a successful stat of the target.
    EXPECT_EQ(String("/dev/sdb1"), FileUtils::followSymlink("/dev/disk/by-label/data"));
}

TEST(FileAccess, StatRemoveAndFollowSymlink)
{
    tovik_test::TempTree tree;
    const std::string file = tree.write("a/file", "x", 0750);
    const String link(tree.symlink("a/link", "file"));
    using Info = base::FileSystem::FileInformation;

    // This stat follows the final link, so type and permissions are those of the file. The 0750
    // compared below also shows that no file type bits are mixed into the permissions.
    const Info followed = FileUtils::statFilePrivileged(link);
    EXPECT_EQ(Info::E_FILE_TYPE_FILE, followed.type);
    EXPECT_EQ(0750u, followed.permissions);
    EXPECT_TRUE(followed.permissions & 0100) << "owner-exec bit readable";
    // The OrSymlink variant leaves the final link alone and reports the link itself, while the
    // call above saw the file behind it.
    EXPECT_EQ(Info::E_FILE_TYPE_SYMLINK, FileUtils::statFileOrSymlinkPrivileged(link).type);
    EXPECT_EQ(Info::E_FILE_TYPE_DIRECTORY,
              FileUtils::statFileOrSymlinkPrivileged(String(tree.path() + "/a")).type);
    // A link on the way is followed, the final one is not; a path that ends
    // in no name, or goes through a file, as the kernel would see it.
    tree.symlink("alias", "a");
    // "alias" leads to "a" and must be followed to reach "link" at all; "link" is the final
    // component and is reported as a symlink.
    EXPECT_EQ(Info::E_FILE_TYPE_SYMLINK,
              FileUtils::statFileOrSymlinkPrivileged(String(tree.path() + "/alias/link")).type);
    EXPECT_EQ(Info::E_FILE_TYPE_FILE,
              FileUtils::statFilePrivileged(String(tree.path() + "/alias/link")).type);
    // "." and ".." are folders to the kernel and not names that could be links. In "/alias/.." the
    // link is followed first, so the path means the parent of "a", which is the tree itself.
    for (const char* folder : {"/a/.", "/a/..", "/alias/.."})
    {
        EXPECT_EQ(Info::E_FILE_TYPE_DIRECTORY,
                  FileUtils::statFileOrSymlinkPrivileged(String(tree.path() + folder)).type)
            << folder;
    }
    // The root has no final component to split off, so it needs its own check.
    EXPECT_EQ(Info::E_FILE_TYPE_DIRECTORY, FileUtils::statFileOrSymlinkPrivileged("/").type);
    // A trailing "/" asks for a folder: a final link to one is followed, as
    // lstat follows it; a link to a file, or a file, is no folder.
    for (const char* folder : {"/alias/", "/alias//", "/a/"})
    {
        EXPECT_EQ(Info::E_FILE_TYPE_DIRECTORY,
                  FileUtils::statFileOrSymlinkPrivileged(String(tree.path() + folder)).type)
            << folder;
    }
    for (const char* notFolder : {"/a/link/", "/a/file/"})
    {
        // A try block is used instead of EXPECT_THROW because the error code matters too;
        // ADD_FAILURE catches the case where nothing is thrown.
        try
        {
            (void)FileUtils::statFileOrSymlinkPrivileged(String(tree.path() + notFolder));
            ADD_FAILURE() << notFolder << " is no folder";
        }
        catch (const base::FileSystemException& e)
        {
            EXPECT_EQ(ENOTDIR, e.getErrorCode()) << notFolder;
        }
    }
    try
    {
        (void)FileUtils::statFileOrSymlinkPrivileged(String(tree.path() + "/a/file/x"));
        ADD_FAILURE() << "a file on the way is no folder";
    }
    catch (const base::FileSystemException& e)
    {
        EXPECT_EQ(ENOTDIR, e.getErrorCode());
    }
    EXPECT_THROW(FileUtils::statFilePrivileged(String(tree.path() + "/none")),
                 base::FileSystemException);
    // The link exists but its target does not. A stat that follows it must throw, just as for a
    // missing file.
    EXPECT_THROW(FileUtils::statFilePrivileged(String(tree.symlink("dangling", "none"))),
                 base::FileSystemException);
    EXPECT_THROW(TOVIKNS2::PrivilegedFileSystem::realPath(String(tree.path() + "/none")),
                 base::FileSystemException);

    // The link's text is only "file"; the result is joined with the folder of the link and so
    // equals the full path of the target.
    EXPECT_EQ(String(file), FileUtils::followSymlink(link));
    EXPECT_EQ(String(file), FileUtils::followSymlink(String(file))) << "not a link: unchanged";
    EXPECT_EQ(String("/no/such"), FileUtils::followSymlink("/no/such"));
    // readlink does not terminate what it writes. The buffer is filled with zeros and one byte is
    // held back from the size, so the text ends properly whatever its length.
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    EXPECT_EQ(String(exe), FileUtils::followSymlink("/proc/self/exe"))
        << "the kernel's links report no size; the target is read whole";

    // The order of the removals matters: the link goes first to show that its target survives,
    // then the folder is refused while the file is still in it, and it can go only after the file
    // has gone.
    EXPECT_TRUE(FileUtils::removeFilePrivileged(link)) << "removes the link itself";
    EXPECT_TRUE(FileUtils::pathExistsPrivileged(String(file)));
    EXPECT_FALSE(FileUtils::removeDirectoryPrivileged(String(tree.path() + "/a"))) << "not empty";
    EXPECT_TRUE(FileUtils::removeFilePrivileged(String(file)));
    EXPECT_TRUE(FileUtils::removeDirectoryPrivileged(String(tree.path() + "/a")));
    EXPECT_FALSE(FileUtils::removeFilePrivileged(String(file)));

    // The folder was removed just above, so the listing must fail and also clear the old name.
    StringArray names{"stale"};
    EXPECT_FALSE(TOVIKNS2::FileOperations::getDirectoryContentsPrivileged(
        String(tree.path() + "/a"), names));
    EXPECT_TRUE(names.empty());
}

// A file read relative to an open folder: a regular file whole, and never a
// link, a folder or a FIFO (whose open would wait for a writer).
TEST(FileAccess, AFileInAnOpenFolderIsReadOnlyWhenItIsARegularFile)
{
    tovik_test::TempTree tree;
    tree.write("info/a.list", "/usr\n/usr/bin/a\n");
    tree.write("info/empty.list", "");
    tree.write("other.list", "/elsewhere\n");
    tree.symlink("info/link.list", "../other.list");
    tree.mkdir("info/folder.list");
    // Nothing holds this FIFO open for writing. A blocking open for reading would wait forever, so
    // the test finishing at all is part of what it shows.
    ASSERT_EQ(::mkfifo((tree.path() + "/info/fifo.list").c_str(), 0600), 0);
    const base::AutoDescriptor dir =
        TOVIKNS2::FileOperations::openDirectoryPrivileged(String(tree.path() + "/info"));
    ASSERT_GE(dir.get(), 0);
    struct Case
    {
        const char* name;
        bool read;
        const char* text;
    };
    // The empty file is there to tell success without contents from a refusal: both leave an empty
    // text, and only the return value differs.
    const Case cases[] = {
        {"a.list", true, "/usr\n/usr/bin/a\n"},
        {"empty.list", true, ""},
        {"link.list", false, ""},
        {"folder.list", false, ""},
        {"fifo.list", false, ""},
        {"missing.list", false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        String text("stale");
        EXPECT_EQ(TOVIKNS2::FileOperations::readFileInDirectory(dir.get(), c.name, text), c.read);
        EXPECT_EQ(text, String(c.text));
    }
}

// The entries of one folder listing as text, in name order: what a
// listing into a reused array must give as one into a new array does.
std::vector<std::string> describe(const TOVIKNS2::FileOperations::DirectoryListing& all)
{
    std::vector<std::string> out;
    for (const TOVIKNS2::FileOperations::DirectoryEntry& e : all)
    {
        // Size and inode enter the text only for entries marked complete; for the others the word
        // "listed" stands in their place. The name is copied into a std::string, so the
        // description does not depend on the listing afterwards.
        out.push_back(std::string(e.name) + " type " + std::to_string(e.info.type) +
                      (e.complete ? " size " + std::to_string(e.info.size) + " inode " +
                                        std::to_string(e.info.inode)
                                  : " listed") +
                      " error " + std::to_string(e.error));
    }
    // A folder is read in no fixed order, so the lines are sorted before two listings are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FileAccess, OneArrayListsFolderAfterFolderAsANewOneWould)
{
    tovik_test::TempTree tree;
    tree.write("big/plain.txt", "12345");
    tree.write("big/a-name-longer-than-any-short-string-holds.dat", "1");
    tree.mkdir("big/sub");
    tree.symlink("big/link", "plain.txt");
    ASSERT_EQ(::mkfifo((tree.path() + "/big/fifo").c_str(), 0600), 0);
    tree.write("small/another-name-longer-than-a-short-string.txt", "22");
    tree.mkdir("empty");
    struct Step
    {
        const char* folder;
        bool statEntries;
    };
    // The sequence makes the reused array shrink, become empty and grow again, and switches the
    // stat mode both ways. A leftover entry, or a size kept from an earlier stat pass, would make
    // its description differ from the fresh one. The last two steps repeat the same listing.
    const Step steps[] = {{"big", false},  {"small", false}, {"empty", false}, {"big", true},
                          {"small", true}, {"big", false},   {"big", false}};
    // Declared outside the loop so that it carries the remains of each step into the next, while
    // "fresh" starts empty every time.
    TOVIKNS2::FileOperations::DirectoryListing reused;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::string(step.folder) + (step.statEntries ? " stat" : " listed"));
        const base::AutoDescriptor dir = TOVIKNS2::FileOperations::openDirectoryPrivileged(
            String(tree.path() + "/" + step.folder));
        ASSERT_GE(dir.get(), 0);
        TOVIKNS2::FileOperations::DirectoryListing fresh;
        ASSERT_TRUE(TOVIKNS2::FileOperations::readDirectory(dir.get(), fresh, step.statEntries));
        // Read again from the start: the descriptor's position is where the read begins.
        ASSERT_EQ(::lseek(dir.get(), 0, SEEK_SET), 0);
        ASSERT_TRUE(TOVIKNS2::FileOperations::readDirectory(dir.get(), reused, step.statEntries));
        EXPECT_EQ(describe(reused), describe(fresh));
    }
    // What a fresh listing of the big folder says, spelled out.
    const base::AutoDescriptor big =
        TOVIKNS2::FileOperations::openDirectoryPrivileged(String(tree.path() + "/big"));
    ASSERT_TRUE(TOVIKNS2::FileOperations::readDirectory(big.get(), reused, false));
    std::vector<std::string> names;
    for (const TOVIKNS2::FileOperations::DirectoryEntry& e : reused)
    {
        names.push_back(std::string(e.name) + (e.complete ? " read " : " listed ") +
                        std::to_string(e.info.type));
    }
    std::sort(names.begin(), names.end());
    // The digit is the entry's type: 1 for the regular files, 2 for the folder, 3 for the link and
    // 4 for the FIFO. Without stat the types are still known, and just the sub-folder comes back
    // complete.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "a-name-longer-than-any-short-string-holds.dat listed 1", "fifo listed 4",
                         "link listed 3", "plain.txt listed 1", "sub read 2"}));
    // A copy's names are its own, and a moved listing's stay valid: the
    // listing they came from is read into again meanwhile.
    const std::vector<std::string> bigListed = describe(reused);
    TOVIKNS2::FileOperations::DirectoryListing copy = reused;
    TOVIKNS2::FileOperations::DirectoryListing assigned;
    assigned = reused;
    // The moved-from listing is used again as the target of the next read, so a move has to leave
    // it in a state that can be filled.
    TOVIKNS2::FileOperations::DirectoryListing moved = std::move(reused);
    const base::AutoDescriptor small =
        TOVIKNS2::FileOperations::openDirectoryPrivileged(String(tree.path() + "/small"));
    ASSERT_TRUE(TOVIKNS2::FileOperations::readDirectory(small.get(), reused, false));
    ASSERT_EQ(reused.size(), 1U);
    EXPECT_EQ(reused[0].name, "another-name-longer-than-a-short-string.txt");
    EXPECT_EQ(describe(copy), bigListed);
    EXPECT_EQ(describe(assigned), bigListed);
    EXPECT_EQ(describe(moved), bigListed);
}

TEST(FileAccess, LinksAcceptableForRecursion)
{
    tovik_test::TempTree tree;
    tree.mkdir("top/sub/deeper");
    tree.mkdir("other");
    tree.write("top/file", "x");
    struct Case
    {
        const char* link;
        std::string target;
        bool acceptable;
        const char* why;
    };
    // Relative targets count from top/sub, where the links stand: ".." is top, the start of the
    // walk, and "." is the folder holding the link. Following either would bring the walk back to
    // where it has been, whereas "deeper" leads down to a folder below.
    const Case cases[] = {
        {"top/sub/up", "..", false, "to the folder above: a circle"},
        {"top/sub/self", ".", false, "to its own folder"},
        {"top/sub/toTop", tree.path() + "/top", false, "to the walk's start"},
        {"top/sub/root", "/", false, "to the root"},
        {"top/sub/down", "deeper", true, "into a sub-folder"},
        {"top/sub/aside", tree.path() + "/other", true, "to another tree"},
        {"top/sub/tofile", "../file", true, "to a file"},
        {"top/sub/dangling", "missing", false, "leads nowhere"},
    };
    const String start(tree.path() + "/top");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const String link(tree.symlink(c.link, c.target));
        String real;
        EXPECT_EQ(c.acceptable, FileUtils::linkIsAcceptableForRecursion(start, link, &real));
        // The output is set only for an accepted link, to its resolved path; for a refused one it
        // stays empty.
        EXPECT_EQ(c.acceptable ? TOVIKNS2::PrivilegedFileSystem::realPath(link) : String(), real);
    }
    // Reached through a link to its folder's folder: the circle is found on
    // the real paths.
    const String alias(tree.symlink("alias", tree.path() + "/top"));
    // The links "up" and "down" were made by the loop above. As text, alias/sub/up has nothing to
    // do with top, but both it and the alias resolve to the same real folder, and that is what
    // makes it a circle.
    EXPECT_FALSE(FileUtils::linkIsAcceptableForRecursion(alias, alias + "/sub/up"));
    EXPECT_TRUE(FileUtils::linkIsAcceptableForRecursion(alias, alias + "/sub/down"));
}
}  // namespace

namespace
{
bool g_forked = false;
void noteFork() { g_forked = true; }

// Regression: every unprivileged open forked the object manager (a child
// that switched user, opened the file and sent the descriptor back): 51 of
// the 62 processes of one hardware inventory. The open now takes the
// unprivileged user's rights on the calling thread alone and gives them back.
TEST(FileAccess, UnprivilegedOpensForkNothingAndGiveTheRightsBack)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root: only then is another user's identity taken";
    }
    static const int registered = ::pthread_atfork(nullptr, nullptr, noteFork);
    ASSERT_EQ(registered, 0);
    tovik_test::TempTree tree;
    const String open(tree.write("open", "anyone\n", 0644));
    const String secret(tree.write("secret", "root only\n", 0600));
    g_forked = false;
    StringArray lines;
    EXPECT_TRUE(FileUtils::readContentsUnprivileged(open, lines));
    EXPECT_EQ(StringArray({"anyone"}), lines);
    EXPECT_FALSE(FileUtils::readContentsUnprivileged(secret, lines));
    EXPECT_FALSE(g_forked);
    // setfsuid returns the previous id whether or not it succeeds, and -1 is no valid id, so this
    // call reads the current id without changing it. A result of 0 means that the filesystem
    // identity is root's.
    EXPECT_EQ(::setfsuid(static_cast<uid_t>(-1)), 0) << "the thread is root again";
    // The unprivileged read just before this failed, so success here shows that the rights are
    // given back after a refused open as well.
    EXPECT_TRUE(FileUtils::readContentsPrivileged(secret, lines));
}

// A file of a place users control: only a regular file of root, of the
// process's user or of the given owner is read, never through a final link,
// never waiting, and at most the bound.
TEST(FileAccess, UserFilesAreRegularFilesOfTheirOwnerReadUpToABound)
{
    tovik_test::TempTree tree;
    const String log(tree.write("home/log", "one\ntwo\nthree\n"));
    ASSERT_EQ(::mkfifo(tree.file("home/fifo").c_str(), 0644), 0);
    // Opening with O_RDWR does not wait for a partner on Linux, and the open descriptor counts as
    // a writer. A blocking read of the empty FIFO would then hang instead of seeing its end.
    const int writer = ::open(tree.file("home/fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    (void)tree.symlink("home/link", tree.file("home/log"));
    tree.mkdir("home/folder");
    const String other(tree.write("home/other", "x\n"));
    const bool root = ::geteuid() == 0;
    if (root)
    {
        // The calls below pass 1000 as the accepted owner. 4242 is neither that nor root, so the
        // file counts as a stranger's. Without root the owner cannot be changed, and the table
        // then expects the file to be read.
        ASSERT_EQ(::chown(other.c_str(), 4242, 4242), 0);
    }
    const struct
    {
        const char* name;
        std::size_t bound;
        bool read;
        int error;
        StringArray lines;
        bool truncated;
        const char* why;
    } cases[] = {
        {"log", 1024, true, 0, {"one", "two", "three"}, false, "a whole file"},
        {"log", 10, true, 0, {"one", "two"}, true, "whole lines of the first 10 bytes"},
        {"log", 14, true, 0, {"one", "two", "three"}, false, "exactly the bound"},
        {"fifo", 1024, false, EINVAL, {}, false, "a FIFO held open does not hold the read"},
        {"link", 1024, false, ELOOP, {}, false, "a final link"},
        {"folder", 1024, false, EINVAL, {}, false, "a folder"},
        {"other", 1024, !root, root ? EPERM : 0, root ? StringArray{} : StringArray{"x"}, false,
         "another owner (the process's own files pass)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        StringArray lines{"stale"};
        // Starts as the opposite of the expected value, so a successful read that never sets it
        // fails the check.
        bool truncated = !c.truncated;
        errno = 0;
        const bool read = FileUtils::readUserFileUnprivileged(String(tree.file("home/") + c.name),
                                                              1000, c.bound, lines, truncated);
        EXPECT_EQ(read, c.read);
        if (!c.read)
        {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(lines, c.lines);
        if (c.read)
        {
            EXPECT_EQ(truncated, c.truncated);
        }
    }
    ::close(writer);
}
}  // namespace
