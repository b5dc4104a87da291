// HangingFileSystem.cpp - a FUSE file system that stops answering, as a
// network file system does whose server went away: the end-to-end tests'
// provider call that never returns.
//
//   wexcm_test_hangfs <mount point> <events file>
//                     [--frozen-file | --open-first | --dead | --frozen-read]
//
// Its root lists "ok.dat" (an empty file) and the folder "stuck", whose
// OPENDIR is never answered; with --open-first the folder "open" before
// them, which holds the folder "inner" with the empty file "in.dat" (a walk
// lists "stuck" ahead while it goes down into "open"); with --frozen-file also the link
// "frozen.lnk" to "frozen<N>.dat" (N counts the reads of the link from 1), whose LOOKUP is never
// answered (so the status of the link's target never comes). Each request it leaves unanswered is
// appended to the events file as one line ("OPENDIR stuck", "LOOKUP frozen1.dat"), so that a test
// waits for it. With --dead it answers the status of its root and nothing else, as a hard-mounted
// network file system whose server went away: every LOOKUP, OPENDIR and STATFS is left unanswered
// ("LOOKUP <name>", "OPENDIR root", "STATFS"). SIGTERM unmounts: the kernel then ends the requests
// still waiting (ECONNABORTED), and so frees the threads they held. With
// --frozen-read the root lists "ok.dat" and "frozen.conf" (100 bytes), whose
// lookup, status and open answer and whose READ never does ("READ
// frozen.conf"): a file collected from a server that went away mid-read.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
std::string g_events;
bool g_frozenFile = false;
bool g_openFirst = false;
bool g_dead = false;
bool g_frozenRead = false;

enum : fuse_ino_t
{
    HANGFS_ROOT = 1,
    HANGFS_STUCK = 2,
    HANGFS_OK = 3,
    HANGFS_LINK = 4,
    HANGFS_OPEN = 5,
    HANGFS_INNER = 6,
    HANGFS_IN = 7,
    HANGFS_FROZEN = 8
};

void hangfsNote(const std::string& line)
{
    const int fd = ::open(g_events.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

struct stat hangfsAttr(fuse_ino_t ino)
{
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_ino = ino;
    const bool folder =
        ino == HANGFS_ROOT || ino == HANGFS_STUCK || ino == HANGFS_OPEN || ino == HANGFS_INNER;
    st.st_mode = folder               ? (S_IFDIR | 0755)
                 : ino == HANGFS_LINK ? (S_IFLNK | 0777)
                                      : (S_IFREG | 0644);
    st.st_nlink = folder ? 2 : 1;
    if (ino == HANGFS_FROZEN) st.st_size = 100;
    return st;
}

void hangfsGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*)
{
    const struct stat st = hangfsAttr(ino);
    fuse_reply_attr(req, &st, 0);
}

void hangfsLookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    if (g_dead)
    {
        hangfsNote(std::string("LOOKUP ") + name);
        return;  // never answered
    }
    fuse_ino_t ino = 0;
    if (parent == HANGFS_ROOT && std::strcmp(name, "stuck") == 0) ino = HANGFS_STUCK;
    if (parent == HANGFS_ROOT && std::strcmp(name, "ok.dat") == 0) ino = HANGFS_OK;
    if (g_frozenRead && parent == HANGFS_ROOT && std::strcmp(name, "frozen.conf") == 0)
        ino = HANGFS_FROZEN;
    if (g_openFirst && parent == HANGFS_ROOT && std::strcmp(name, "open") == 0) ino = HANGFS_OPEN;
    if (parent == HANGFS_OPEN && std::strcmp(name, "inner") == 0) ino = HANGFS_INNER;
    if (parent == HANGFS_INNER && std::strcmp(name, "in.dat") == 0) ino = HANGFS_IN;
    if (parent == HANGFS_ROOT && g_frozenFile && std::strcmp(name, "frozen.lnk") == 0)
        ino = HANGFS_LINK;
    if (parent == HANGFS_ROOT && g_frozenFile && std::strncmp(name, "frozen", 6) == 0 && ino == 0)
    {
        hangfsNote(std::string("LOOKUP ") + name);
        return;  // never answered
    }
    if (ino == 0)
    {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_entry_param e;
    std::memset(&e, 0, sizeof e);
    e.ino = ino;
    e.attr = hangfsAttr(ino);
    fuse_reply_entry(req, &e);
}

void hangfsOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    if (ino == HANGFS_STUCK || g_dead)
    {
        hangfsNote(ino == HANGFS_STUCK ? "OPENDIR stuck" : "OPENDIR root");
        return;  // never answered
    }
    fuse_reply_open(req, fi);
}

void hangfsReaddir(fuse_req_t req, fuse_ino_t folder, size_t size, off_t off, fuse_file_info*)
{
    struct Entry
    {
        const char* name;
        fuse_ino_t ino;
    };
    const Entry rootEntries[] = {{".", HANGFS_ROOT},
                                 {"..", HANGFS_ROOT},
                                 {"ok.dat", HANGFS_OK},
                                 {"stuck", HANGFS_STUCK},
                                 {"frozen.lnk", HANGFS_LINK}};
    const Entry openFirstEntries[] = {{".", HANGFS_ROOT},
                                      {"..", HANGFS_ROOT},
                                      {"ok.dat", HANGFS_OK},
                                      {"open", HANGFS_OPEN},
                                      {"stuck", HANGFS_STUCK}};
    const Entry frozenReadEntries[] = {{".", HANGFS_ROOT},
                                       {"..", HANGFS_ROOT},
                                       {"ok.dat", HANGFS_OK},
                                       {"frozen.conf", HANGFS_FROZEN}};
    const Entry openEntries[] = {{".", HANGFS_OPEN}, {"..", HANGFS_ROOT}, {"inner", HANGFS_INNER}};
    const Entry innerEntries[] = {{".", HANGFS_INNER}, {"..", HANGFS_OPEN}, {"in.dat", HANGFS_IN}};
    const Entry* entries = g_openFirst    ? openFirstEntries
                           : g_frozenRead ? frozenReadEntries
                                          : rootEntries;
    off_t count = g_openFirst ? 5 : g_frozenFile ? 5 : 4;
    if (folder == HANGFS_OPEN || folder == HANGFS_INNER)
    {
        entries = folder == HANGFS_OPEN ? openEntries : innerEntries;
        count = 3;
    }
    char buf[1024];
    size_t used = 0;
    for (off_t i = off; i < count; ++i)
    {
        const struct stat st = hangfsAttr(entries[i].ino);
        const size_t room = std::min(size, sizeof buf) - used;
        const size_t need = fuse_add_direntry(req, buf + used, room, entries[i].name, &st, i + 1);
        if (need > room) break;
        used += need;
    }
    fuse_reply_buf(req, buf, used);
}
void hangfsRead(fuse_req_t req, fuse_ino_t ino, size_t, off_t, fuse_file_info*)
{
    if (ino == HANGFS_FROZEN)
    {
        hangfsNote("READ frozen.conf");
        return;  // never answered
    }
    fuse_reply_buf(req, nullptr, 0);
}
void hangfsStatfs(fuse_req_t, fuse_ino_t)
{
    hangfsNote("STATFS");  // never answered (--dead only)
}
void hangfsReadlink(fuse_req_t req, fuse_ino_t ino)
{
    if (ino != HANGFS_LINK)
    {
        fuse_reply_err(req, EINVAL);
        return;
    }
    static int reads = 0;
    fuse_reply_readlink(req, ("frozen" + std::to_string(++reads) + ".dat").c_str());
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr,
                     "usage: wexcm_test_hangfs <mount point> <events file> "
                     "[--frozen-file | --open-first | --dead | --frozen-read]\n");
        return 2;
    }
    g_events = argv[2];
    g_frozenFile = argc > 3 && std::strcmp(argv[3], "--frozen-file") == 0;
    g_openFirst = argc > 3 && std::strcmp(argv[3], "--open-first") == 0;
    g_dead = argc > 3 && std::strcmp(argv[3], "--dead") == 0;
    g_frozenRead = argc > 3 && std::strcmp(argv[3], "--frozen-read") == 0;
    fuse_lowlevel_ops ops;
    std::memset(&ops, 0, sizeof ops);
    ops.getattr = hangfsGetattr;
    ops.lookup = hangfsLookup;
    ops.opendir = hangfsOpendir;
    ops.readdir = hangfsReaddir;
    ops.readlink = hangfsReadlink;
    ops.read = hangfsRead;
    if (g_dead) ops.statfs = hangfsStatfs;
    char* fuseArgv[] = {argv[0], nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, fuseArgv);
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (se == nullptr) return 1;
    if (fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, argv[1]) != 0)
    {
        fuse_session_destroy(se);
        return 1;
    }
    hangfsNote("MOUNTED");
    const int rc = fuse_session_loop(se);
    fuse_session_unmount(se);
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    return rc == 0 ? 0 : 1;
}
