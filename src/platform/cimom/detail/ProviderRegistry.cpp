/*
 * Keeps the table of providers that answer for classes, methods, indications and exports, and
 * fills it either one provider at a time through add or from a folder of plug-ins through
 * loadDirectory. A plug-in passes from a permission check through an ELF check to dlopen, then to
 * its factory and to add, which asks it once for its classes and stores the answers as an entry.
 * Lookups scan the entries in registration order and return routes that carry a reference to the
 * provider, so calls into it can go on without the registry's lock. One shared mutex guards
 * entries, libraries and skipped plug-ins. Call shutdown before destruction: it lets the providers
 * go while their code is still mapped, and the destructor then unloads the libraries.
 */
#include "cimom/detail/ProviderRegistry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/AsciiText.h"
#include "base/Logger.h"
#include "cimom/NameSpaceName.h"
#include "wbem/CIMException.h"
#include "wbem/ConfigFile.h"
#include "wbem/ProviderInfo.h"

namespace wbem::cimom_detail
{

namespace
{

const base::Logger& logger()
{
    static const base::Logger l("cimom.providers");
    return l;
}

bool servesNamespace(const StringArray& namespaces, const String& ns)
{
    // A provider that lists no namespace serves every namespace.
    if (namespaces.empty())
    {
        return true;
    }
    // Both sides go through normalizeNameSpace and are compared without case, so spelling
    // differences it evens out don't hide a provider.
    const String want = normalizeNameSpace(ns);
    return std::any_of(namespaces.begin(), namespaces.end(),
                       [&](const String& n)
                       { return normalizeNameSpace(n).equalsIgnoreCase(want); });
}

bool listedIgnoreCase(const StringArray& names, const String& name)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const String& n) { return n.equalsIgnoreCase(name); });
}

// "libfoo_bar.so" or "libfoo_bar.so.1" -> "foo_bar"; "" when not a plug-in name.
std::string pluginName(const std::string& file)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (file.rfind("lib", 0) != 0)
    {
        return {};
    }
    // The first ".so" counts. For "libfoo.so.1" it is at 6, so the name is the 3 characters from
    // position 3, "foo". For "lib.so" it is at 3, which leaves no name, so the file is refused.
    size_t so = file.find(".so");
    if (so == std::string::npos || so <= 3)
    {
        return {};
    }
    // After ".so" the name must end or go on with a dot: "libfoo.so.1" passes, "libfoo.sofa" does
    // not.
    if (so + 3 != file.size() && file[so + 3] != '.')
    {
        return {};
    }
    return file.substr(3, so - 3);
}

// Reads exactly COUNT bytes at OFFSET of FD; false when the file ends before.
bool readAt(int fd, void* into, std::size_t count, std::uint64_t offset)
{
    // pread takes its own offset and leaves the descriptor's position alone, so checks can read in
    // any order. A short read moves all three counters on and the loop asks for the rest.
    auto* out = static_cast<char*>(into);
    while (count > 0)
    {
        const ssize_t n = ::pread(fd, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before count bytes were read, which is a failure here just
        // like a read error.
        if (n <= 0) return false;
        out += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The name through which the dynamic loader opens the file of FD itself.
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// True when [offset, offset + length) lies inside a file of SIZE bytes.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    // Written with a subtraction because offset + length could wrap around for values taken from a
    // damaged file. With size 100, offset 90 and length 20, the test is 20 <= 10, so false; the
    // first comparison keeps size - offset from going below zero.
    return offset <= size && length <= size - offset;
}

}  // namespace

// Opens the file for the descriptor version below and closes it again; a failure to open is
// returned as a reason too, not thrown.
std::string ProviderRegistry::notASharedObject(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot open it: ") + std::strerror(errno);
    std::string why = notASharedObject(fd);
    ::close(fd);
    return why;
}

// Returns an empty string when the file passes, otherwise the first reason found, worded for the
// log. The descriptor stays open and belongs to the caller. Order matters: each table is read only
// after the fields that locate it have been checked.
std::string ProviderRegistry::notASharedObject(int fd)
{
    // What the dynamic loader maps is the program headers' segments, and
    // what it reads first is the dynamic section and the tables it names: a
    // file that ends before them (a half-copied upgrade, a full disk), or
    // whose tail is zeros or garbage (a crash after an extending write),
    // loads and then faults, so all of it is checked against the file before
    // it is handed to the loader.
    using Ehdr = ElfW(Ehdr);
    using Phdr = ElfW(Phdr);
    using Shdr = ElfW(Shdr);
    using Dyn = ElfW(Dyn);
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    // The size is taken once and every later bound is measured against it.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    Ehdr eh{};
    if (size == 0) return "the file is empty";
    if (!readAt(fd, &eh, sizeof(eh), 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return "no ELF header";
#if __WORDSIZE == 64
    const unsigned char wordClass = ELFCLASS64;
#else
    const unsigned char wordClass = ELFCLASS32;
#endif
#if __BYTE_ORDER == __LITTLE_ENDIAN
    const unsigned char byteOrder = ELFDATA2LSB;
#else
    const unsigned char byteOrder = ELFDATA2MSB;
#endif
    if (eh.e_ident[EI_CLASS] != wordClass || eh.e_ident[EI_DATA] != byteOrder)
        return "an ELF file of another word size or byte order";
    if (eh.e_type != ET_DYN) return "an ELF file that is not a shared object";
    // The count has 16 bits and is widened before the multiplication, so the product can't
    // overflow. On a 64-bit system a program header has 56 bytes: 9 of them at offset 64 need a
    // file of at least 568 bytes. Having passed this, the offsets computed in the loop can't wrap
    // either.
    if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Phdr) ||
        !inside(eh.e_phoff, std::uint64_t{eh.e_phnum} * sizeof(Phdr), size))
        return "its program headers lie outside the file (" + std::to_string(size) + " bytes)";
    std::vector<Phdr> loads;
    std::optional<Phdr> dynamic;
    for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
        Phdr ph{};
        if (!readAt(fd, &ph, sizeof(ph), eh.e_phoff + std::uint64_t{i} * sizeof(Phdr)))
            return "its program headers cannot be read";
        // A PT_NULL entry is unused and its other fields mean nothing, so it is not measured.
        if (ph.p_type != PT_NULL && !inside(ph.p_offset, ph.p_filesz, size))
            return "segment " + std::to_string(i) + " ends at byte " +
                   std::to_string(std::uint64_t{ph.p_offset} + ph.p_filesz) + ", past its end (" +
                   std::to_string(size) + " bytes)";
        if (ph.p_type == PT_LOAD)
        {
            // A segment may be larger in memory than in the file, the rest being filled with
            // zeros, but never the other way round.
            if (ph.p_filesz > ph.p_memsz) return "segment " + std::to_string(i) + " is malformed";
            loads.push_back(ph);
        }
        if (ph.p_type == PT_DYNAMIC) dynamic = ph;
    }
    // Loading doesn't need section headers, and a file without them (offset 0) is accepted.
    // Linkers usually put them near the end of the file, so they are a good sign of a copy that
    // was cut short.
    if (eh.e_shoff != 0)
    {
        if (eh.e_shentsize != sizeof(Shdr) ||
            !inside(eh.e_shoff, std::uint64_t{eh.e_shnum} * sizeof(Shdr), size))
            return "its section headers lie outside the file (" + std::to_string(size) + " bytes)";
        for (unsigned i = 0; i < eh.e_shnum; ++i)
        {
            Shdr sh{};
            if (!readAt(fd, &sh, sizeof(sh), eh.e_shoff + std::uint64_t{i} * sizeof(Shdr)))
                return "its section headers cannot be read";
            // SHT_NOBITS sections such as .bss take no space in the file, so their offset and size
            // may well point past its end.
            if (sh.sh_type != SHT_NOBITS && sh.sh_type != SHT_NULL &&
                !inside(sh.sh_offset, sh.sh_size, size))
                return "section " + std::to_string(i) + " lies past its end (" +
                       std::to_string(size) + " bytes)";
        }
    }
    if (loads.empty()) return "no loadable segment";
    if (!dynamic || dynamic->p_filesz < sizeof(Dyn)) return "no dynamic section";
    // The file offset of the LENGTH bytes at address VADDR, when a segment
    // maps them from the file.
    const auto fileOffset = [&](std::uint64_t vaddr, std::uint64_t length,
                                std::uint64_t& offset) -> bool
    {
        // Measures against p_filesz, so zero-filled memory doesn't count as file content. With a
        // segment at address 0x2000, file offset 0x1000 and 0x500 bytes in the file, address
        // 0x2100 with length 0x100 gives 0x100 + 0x100 <= 0x500 and so offset 0x1100. On failure,
        // offset is left unchanged.
        for (const Phdr& ph : loads)
        {
            if (vaddr >= ph.p_vaddr && inside(vaddr - ph.p_vaddr, length, ph.p_filesz))
            {
                offset = ph.p_offset + (vaddr - ph.p_vaddr);
                return true;
            }
        }
        return false;
    };
    // True when [vaddr, vaddr + length) lies inside a segment's memory.
    const auto mapped = [&](std::uint64_t vaddr, std::uint64_t length)
    {
        // Measures against p_memsz instead, so a range in the zero-filled part of a segment is
        // accepted here though fileOffset refuses it.
        return std::any_of(
            loads.begin(), loads.end(),
            [&](const Phdr& ph)
            { return vaddr >= ph.p_vaddr && inside(vaddr - ph.p_vaddr, length, ph.p_memsz); });
    };
    // The loader finds the dynamic section by its address, while the loop below reads it by its
    // file offset. Both must lead to the same bytes, or the check would judge something other than
    // what gets loaded.
    std::uint64_t dynOffset = 0;
    if (!fileOffset(dynamic->p_vaddr, dynamic->p_filesz, dynOffset) ||
        dynOffset != dynamic->p_offset)
        return "its dynamic section lies outside its segments";
    // A tag that occurs twice keeps its last value. DT_NEEDED may occur many times, so its values
    // go into a list instead, and they wait there because the string table's size may come later
    // in the section.
    std::map<std::int64_t, std::uint64_t> tags;
    std::vector<std::uint64_t> names;  // string table offsets of DT_NEEDED, DT_SONAME
    bool ended = false;
    for (std::uint64_t at = 0; at + sizeof(Dyn) <= dynamic->p_filesz; at += sizeof(Dyn))
    {
        Dyn d{};
        if (!readAt(fd, &d, sizeof(d), dynamic->p_offset + at))
            return "its dynamic section cannot be read";
        // DT_NULL is the end mark, and whatever follows it is ignored. Its value is 0, so a
        // section overwritten with zeros ends at once with no tags and is refused below for naming
        // no symbol table.
        if (d.d_tag == DT_NULL)
        {
            ended = true;
            break;
        }
        if (d.d_tag == DT_NEEDED || d.d_tag == DT_SONAME)
            names.push_back(d.d_un.d_val);
        else
            tags[static_cast<std::int64_t>(d.d_tag)] = d.d_un.d_val;
    }
    if (!ended) return "its dynamic section has no end";
    const auto tag = [&](std::int64_t t) -> std::optional<std::uint64_t>
    {
        const auto it = tags.find(t);
        if (it == tags.end()) return std::nullopt;
        return it->second;
    };
    const auto strtab = tag(DT_STRTAB);
    const auto strsz = tag(DT_STRSZ);
    const auto symtab = tag(DT_SYMTAB);
    std::uint64_t offset = 0;
    if (!strtab || !strsz || !symtab) return "its dynamic section names no symbol table";
    if (!fileOffset(*strtab, *strsz, offset)) return "its string table lies outside the file";
    // Offsets count from 0, so with a table of 10 bytes the last valid one is 9.
    for (const std::uint64_t n : names)
        if (n >= *strsz) return "its dynamic section names a string outside its string table";
    // DT_SYMTAB comes without a size, so the test covers the first entry.
    if (!fileOffset(*symtab, sizeof(ElfW(Sym)), offset))
        return "its symbol table lies outside the file";
    // The GNU table is preferred and DT_HASH is looked at only when it is absent; a library with
    // neither is refused.
    if (const auto gnu = tag(DT_GNU_HASH))
    {
        std::uint32_t header[4] = {};
        if (!fileOffset(*gnu, sizeof header, offset) || !readAt(fd, header, sizeof header, offset))
            return "its symbol hash table lies outside the file";
        // The table starts with four 32-bit words: header[0] is the number of buckets, header[2]
        // the number of address-sized filter words. With 3 buckets and 1 filter word on a 64-bit
        // system that makes 16 + 8 + 12 = 36 bytes. A table of zeros has no buckets and is
        // refused.
        const std::uint64_t bytes = sizeof header + std::uint64_t{header[2]} * sizeof(ElfW(Addr)) +
                                    std::uint64_t{header[0]} * 4;
        if (header[0] == 0 || !fileOffset(*gnu, bytes, offset))
            return "its symbol hash table lies outside the file";
    }
    else if (const auto sysv = tag(DT_HASH))
    {
        // This older table holds its two counts, then one 32-bit word for each bucket and each
        // chain entry. With 3 buckets and 10 chain entries it takes (2 + 3 + 10) * 4 = 60 bytes.
        std::uint32_t header[2] = {};
        if (!fileOffset(*sysv, sizeof header, offset) ||
            !readAt(fd, header, sizeof header, offset) || header[0] == 0 ||
            !fileOffset(*sysv, (2 + std::uint64_t{header[0]} + header[1]) * 4, offset))
            return "its symbol hash table lies outside the file";
    }
    else
    {
        return "its dynamic section names no symbol hash table";
    }
    // The relocations and the constructor tables the loader works through.
    const std::pair<std::int64_t, std::int64_t> tables[] = {{DT_RELA, DT_RELASZ},
                                                            {DT_REL, DT_RELSZ},
                                                            {DT_JMPREL, DT_PLTRELSZ},
                                                            {DT_INIT_ARRAY, DT_INIT_ARRAYSZ},
                                                            {DT_FINI_ARRAY, DT_FINI_ARRAYSZ}};
    for (const auto& [start, length] : tables)
    {
        const auto where = tag(start);
        if (!where) continue;
        // A missing length tag counts as 0 bytes, but the start address must still fall within a
        // segment.
        const std::uint64_t bytes = tag(length).value_or(0);
        const bool relocations = start == DT_RELA || start == DT_REL || start == DT_JMPREL;
        // Relocation tables must come from the file itself, while the constructor and destructor
        // arrays need only lie in a segment's memory.
        if (relocations ? !fileOffset(*where, bytes, offset) : !mapped(*where, bytes))
            return "its dynamic section names a table outside its segments";
    }
    return {};
}

// Closes the descriptor only if the library is really gone, so lib must not be used afterwards in
// either case. No object whose code lies in the library may be alive at this point.
void ProviderRegistry::unload(const Library& lib)
{
    // The loader knows the library by the descriptor's name: while it stays
    // loaded (dlclose may keep it, for one), the descriptor stays open, so
    // that no other plug-in opened later under the same number is taken
    // for it.
    dlclose(lib.handle);
    const std::string name = descriptorPath(lib.fd);
    // RTLD_NOLOAD never loads anything: it returns a handle only if the library is still there.
    // That handle counts as a new reference, which the dlclose below gives back.
    if (void* still = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD))
    {
        dlclose(still);
        return;
    }
    ::close(lib.fd);
}

ProviderRegistry::ProviderRegistry() = default;

std::function<void(const std::string&)> ProviderRegistry::s_afterCheck;

// The hook is shared by all registries and not guarded by a lock, so set it while no loadDirectory
// runs. It is called with the plug-in's path after the check and before dlopen, the moment at
// which a test can replace the file.
void ProviderRegistry::setAfterCheckForTests(std::function<void(const std::string&)> hook)
{
    s_afterCheck = std::move(hook);
}

ProviderRegistry::~ProviderRegistry()
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    // Entries go first because destroying a provider runs code in its plug-in, which must still be
    // mapped. Routes handed out hold references as well, so they have to be dropped before the
    // registry is destroyed.
    m_entries.clear();
    for (const Library& lib : m_libraries)
    {
        unload(lib);
    }
    m_libraries.clear();
}

// Builds the whole entry without touching the registry, so an exception from the provider leaves
// nothing half registered. Only add calls it, before taking the lock.
ProviderRegistry::Entry ProviderRegistry::describe(const String& name,
                                                   const CppProviderBaseIFCRef& provider,
                                                   const ProviderEnvironmentIFCRef& env)
{
    Entry e;
    e.name = name;
    e.base = provider;
    // The provider is initialized before it is asked for any interface or class.
    provider->initialize(env);
    if (CppInstanceProviderIFC* ip = provider->getInstanceProvider())
    {
        InstanceProviderInfo info;
        info.setProviderName(name);
        ip->getInstanceProviderInfoWithEnv(env, info);
        for (const auto& c : info.getClassInfo())
        {
            // The empty third field is the method list, which only method registrations use.
            e.instanceClasses.push_back({c.className, c.namespaces, {}});
        }
    }
    if (CppMethodProviderIFC* mp = provider->getMethodProvider())
    {
        MethodProviderInfo info;
        info.setProviderName(name);
        mp->getMethodProviderInfoWithEnv(env, info);
        for (const auto& c : info.getClassInfo())
        {
            e.methodClasses.push_back({c.className, c.namespaces, c.methods});
        }
    }
    if (CppIndicationProviderIFC* ind = provider->getIndicationProvider())
    {
        IndicationProviderInfo info;
        info.setProviderName(name);
        ind->getIndicationProviderInfoWithEnv(env, info);
        for (const auto& c : info.getClassInfo())
        {
            // Each class info becomes a complete route of its own, so indicationProviders can
            // simply copy the routes later. The provider reference travels beside the interface
            // pointer.
            IndicationRoute r;
            r.name = name;
            r.base = provider;
            r.ifc = ind;
            r.indicationClass = c.className;
            r.namespaces = c.namespaces;
            r.classes = c.classes;
            e.indications.push_back(r);
        }
    }
    if (CppIndicationExportProviderIFC* ex = provider->getIndicationExportProvider())
    {
        e.handlerClasses = ex->getHandlerClassNames();
    }
    return e;
}

// Registers one provider, or throws CIMException(FAILED) and leaves the table as it was. The
// providers loadDirectory loads come through here too.
void ProviderRegistry::add(const String& name, const CppProviderBaseIFCRef& provider,
                           const ProviderEnvironmentIFCRef& env)
{
    if (!provider)
    {
        WBEM_THROWCIMMSG(CIMException::FAILED, String("provider ") + name + " is null");
    }
    Entry e;
    try
    {
        // Provider code runs here before m_mutex is taken, so a provider that queries the registry
        // while starting does not block on it.
        e = describe(name, provider, env);
    }
    catch (...)
    {
        WBEM_THROWCIMMSG(CIMException::FAILED,
                         String("provider ") + name +
                             " failed to register: " + base::describe(std::current_exception()));
    }
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    for (const auto& c : e.instanceClasses)
    {
        // A duplicate is logged but still added. Lookups take the first match in order, so where
        // both serve the namespace the earlier provider keeps the class.
        for (const auto& other : m_entries)
        {
            for (const auto& oc : other.instanceClasses)
            {
                if (oc.className.equalsIgnoreCase(c.className))
                {
                    BASE_LOG_ERROR(logger(), String("class ") + c.className + " of provider " +
                                                 name + " is already served by " + other.name);
                }
            }
        }
    }
    m_entries.push_back(std::move(e));
    BASE_LOG_INFO(logger(), String("provider ") + name + " registered");
}

// Returns the names of the plug-ins that registered. One that fails is logged and passed over, so
// it doesn't keep the others from loading; an unusable folder gives an empty list.
StringArray ProviderRegistry::loadDirectory(const std::string& dir,
                                            const ProviderEnvironmentIFCRef& env)
{
    StringArray loaded;
    // What root loads is judged as its configuration is: the folder, every
    // folder and link its name leads through, and each plug-in may be
    // changed by root alone (wbem/ConfigFile.h openChecked).
    int dirFd = -1;
    try
    {
        dirFd = ConfigFile::openChecked(String(dir), "provider folder", true);
    }
    catch (const ConfigException& e)
    {
        BASE_LOG_ERROR(logger(), String("loading no plug-in: ") + e.getMessage());
        return loaded;
    }
    // On success the stream owns dirFd and closedir closes it; only after a failure is it still
    // ours to close.
    DIR* d = fdopendir(dirFd);
    if (!d)
    {
        ::close(dirFd);
        BASE_LOG_ERROR(logger(), String("cannot read the provider folder ") + String(dir));
        return loaded;
    }
    std::vector<std::string> files;
    while (dirent* ent = readdir(d))
    {
        files.emplace_back(ent->d_name);
    }
    closedir(d);
    // readdir gives no fixed order. Sorting makes the order of registration repeatable, and with
    // it which of two providers of the same class wins.
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
    {
        const std::string name = pluginName(file);
        if (name.empty())
        {
            continue;
        }
        std::string path = dir;
        path.append("/").append(file);
        struct stat st
        {
        };
        // stat follows links, so a link to a regular file goes on to the checks below.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        {
            continue;
        }
        // Named before it is touched: whatever loading it does, the log says
        // which plug-in it was.
        BASE_LOG_INFO(logger(),
                      String("loading plug-in ") + String(name) + " from " + String(path));
        // Logged and remembered: the classes it would serve are reported
        // as missing their plug-in (instanceProvider), not as empty.
        const auto skip = [&](const String& why)
        {
            // Takes m_mutex itself, so it must not be called while this thread holds the lock.
            BASE_LOG_ERROR(logger(), String("skipping plug-in ") + String(path) + ": " + why);
            std::unique_lock<std::shared_mutex> lock(m_mutex);
            m_skipped.push_back({String(name), why});
        };
        int fd = -1;
        try
        {
            // From here on each way out of this round must either close fd or pass it on in a
            // Library, to be closed by unload.
            fd = ConfigFile::openChecked(String(path), "plug-in");
        }
        catch (const ConfigException& e)
        {
            skip(e.getMessage());
            continue;
        }
        const std::string broken = notASharedObject(fd);
        if (!broken.empty())
        {
            ::close(fd);
            skip(String("not a whole shared object: ") + String(broken));
            continue;
        }
        if (s_afterCheck) s_afterCheck(path);
        // Loaded through the descriptor that was checked, not by its name:
        // the folder or the file may be replaced meanwhile (an upgrade).
        const Library lib{dlopen(descriptorPath(fd).c_str(), RTLD_NOW | RTLD_LOCAL), fd};
        // RTLD_NOW makes a missing function symbol fail here, where the plug-in can be skipped,
        // instead of at a first call later. RTLD_LOCAL keeps its symbols from satisfying those of
        // libraries loaded afterwards.
        void* const h = lib.handle;
        if (!h)
        {
            // Fetched right after the failure, since a later call to the loader may replace the
            // message.
            const char* err = dlerror();
            ::close(fd);
            skip(String(err ? err : "dlopen failed"));
            continue;
        }
        using VersionFn = const char* (*)();
        using FactoryFn = CppProviderBaseIFC* (*)();
        auto version = reinterpret_cast<VersionFn>(dlsym(h, "getOWVersion"));
        // The name keeps the file name's case: libfoo_bar.so must export createProviderfoo_bar.
        // With both symbols missing, the message names getOWVersion.
        const std::string factoryName = "createProvider" + name;
        auto factory = reinterpret_cast<FactoryFn>(dlsym(h, factoryName.c_str()));
        if (!version || !factory)
        {
            skip(String("no ") + String(version ? factoryName : "getOWVersion"));
            unload(lib);
            continue;
        }
        CppProviderBaseIFCRef provider;
        try
        {
            // The version is only logged, not compared with anything, and may be null.
            const char* v = version();
            BASE_LOG_DEBUG(logger(), String("plug-in ") + String(name) + " reports version " +
                                         String(v ? v : "(null)"));
            provider = CppProviderBaseIFCRef(factory());
            if (!provider)
            {
                // No provider came out of the factory, so the library can be unloaded at once,
                // unlike after an exception below.
                skip(String(factoryName) + " returned null");
                unload(lib);
                continue;
            }
            add(String(name), provider, env);
        }
        catch (...)
        {
            // skip has to run before the lock is taken further down, because it locks the same
            // mutex. The provider reference is dropped outside the lock too, as that may run the
            // plug-in's destructor.
            skip(base::describe(std::current_exception()));
            provider = CppProviderBaseIFCRef();
            // The library stays loaded: objects it made may still be around.
            std::unique_lock<std::shared_mutex> lock(m_mutex);
            m_libraries.push_back(lib);
            continue;
        }
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        // Listing the library hands its handle and descriptor to the destructor for unloading.
        m_libraries.push_back(lib);
        loaded.push_back(String(name));
    }
    return loaded;
}

// Has three outcomes: a route from the first matching entry, nullopt when no provider is known for
// the class, or CIMException(FAILED) when the plug-in named after it was skipped. The reference in
// the route keeps the provider alive even if shutdown runs meanwhile.
std::optional<InstanceRoute> ProviderRegistry::instanceProvider(const String& ns,
                                                                const String& className) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    for (const auto& e : m_entries)
    {
        for (const auto& c : e.instanceClasses)
        {
            if (c.className.equalsIgnoreCase(className) && servesNamespace(c.namespaces, ns))
            {
                InstanceRoute r;
                r.name = e.name;
                r.base = e.base;
                r.ifc = e.base->getInstanceProvider();
                return r;
            }
        }
    }
    // When the class's plug-in was skipped, its instances are missing, not
    // absent, and a caller must not take an empty answer for the whole.
    if (const String why = skippedLocked(className); !why.empty())
    {
        WBEM_THROWCIMMSG(CIMException::FAILED,
                         String("no provider serves ") + className + ": " + why);
    }
    return std::nullopt;
}

String ProviderRegistry::skippedPluginOf(const String& className) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return skippedLocked(className);
}

// Expects the caller to hold m_mutex, shared or exclusive, and doesn't lock it again, which
// std::shared_mutex forbids within one thread. Returns an empty string when nothing was skipped
// for the class.
String ProviderRegistry::skippedLocked(const String& className) const
{
    // A plug-in is named after the class it serves.
    const String plugin = String(className).toLowerCase();
    for (const Skipped& s : m_skipped)
    {
        // Only the class name is lowered; the plug-in's name is compared as its file spelled it.
        // Class Foo_Bar thus finds a skipped libfoo_bar.so.
        if (s.name == plugin)
        {
            return String("its plug-in ") + s.name +
                   " was skipped when the object manager started (" + s.why + ")";
        }
    }
    return String();
}

std::vector<std::pair<String, String>> ProviderRegistry::skipped() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<std::pair<String, String>> out;
    for (const Skipped& s : m_skipped) out.emplace_back(s.name, s.why);
    return out;
}

std::optional<MethodRoute> ProviderRegistry::methodProvider(const String& ns,
                                                            const String& className,
                                                            const String& methodName) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    for (const auto& e : m_entries)
    {
        for (const auto& c : e.methodClasses)
        {
            // An empty method list means the provider takes every method of the class. Skipped
            // plug-ins are not consulted here, so an unserved method gives nullopt without an
            // exception.
            if (c.className.equalsIgnoreCase(className) && servesNamespace(c.namespaces, ns) &&
                (c.methods.empty() || listedIgnoreCase(c.methods, methodName)))
            {
                MethodRoute r;
                r.name = e.name;
                r.base = e.base;
                r.ifc = e.base->getMethodProvider();
                return r;
            }
        }
    }
    return std::nullopt;
}

// Returns copies, so the caller can work through the routes without holding the lock.
std::vector<IndicationRoute> ProviderRegistry::indicationProviders() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<IndicationRoute> out;
    for (const auto& e : m_entries)
    {
        out.insert(out.end(), e.indications.begin(), e.indications.end());
    }
    return out;
}

std::vector<ExportRoute> ProviderRegistry::exportProviders() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<ExportRoute> out;
    for (const auto& e : m_entries)
    {
        // Export providers are recognized by the handler class names stored at registration; one
        // that named none is left out.
        if (!e.handlerClasses.empty())
        {
            ExportRoute r;
            r.name = e.name;
            r.base = e.base;
            r.ifc = e.base->getIndicationExportProvider();
            r.handlerClasses = e.handlerClasses;
            out.push_back(r);
        }
    }
    return out;
}

std::vector<PolledRoute> ProviderRegistry::polledProviders() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<PolledRoute> out;
    for (const auto& e : m_entries)
    {
        // Asked anew on each call, and under the shared lock: an implementation that called add or
        // shutdown from here would wait for itself.
        if (CppPolledProviderIFC* p = e.base->getPolledProvider())
        {
            PolledRoute r;
            r.name = e.name;
            r.base = e.base;
            r.ifc = p;
            out.push_back(r);
        }
    }
    return out;
}

// Answers for the class as a whole, whatever methods the provider lists, so methodProvider may
// still find nothing for a particular method.
bool ProviderRegistry::hasMethodProvider(const String& ns, const String& className) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& e)
                       {
                           return std::any_of(e.methodClasses.begin(), e.methodClasses.end(),
                                              [&](const ClassReg& c) {
                                                  return c.className.equalsIgnoreCase(className) &&
                                                         servesNamespace(c.namespaces, ns);
                                              });
                       });
}

bool ProviderRegistry::hasInstanceProviders() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](const Entry& e) { return !e.instanceClasses.empty(); });
}

void ProviderRegistry::shutdown(const ProviderEnvironmentIFCRef& env)
{
    std::vector<Entry> entries;
    {
        // Taking the entries out first makes lookups stop finding providers before any of them is
        // shut down, and lets provider code run without the lock. A second call finds the table
        // empty and does nothing.
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        entries.swap(m_entries);
    }
    for (auto& e : entries)
    {
        try
        {
            // Polling and export end before the provider itself is told. An exception skips the
            // remaining steps of this provider only; the loop goes on with the next one.
            if (CppPolledProviderIFC* p = e.base->getPolledProvider())
            {
                p->doShutdown();
            }
            if (CppIndicationExportProviderIFC* x = e.base->getIndicationExportProvider())
            {
                x->doShutdown();
            }
            e.base->shuttingDown(env);
        }
        catch (...)
        {
            BASE_LOG_ERROR(logger(), String("provider ") + e.name + " failed to shut down: " +
                                         base::describe(std::current_exception()));
        }
    }
    // Released here, but their code stays mapped until the registry goes:
    // a caller's thread may still hold a provider (its last reference runs
    // the destructor in the plug-in) or the results it made.
    entries.clear();
}

}  // namespace wbem::cimom_detail
