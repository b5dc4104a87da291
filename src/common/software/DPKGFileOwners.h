// DPKGFileOwners.h - the owners of many paths read from the dpkg database's
// own files (the "status" file, the "diversions" file and the file lists
// "info/<package>[:<arch>].list"), for the paths whose answer is certain to
// be the one "dpkg-query -S" gives; every other path is left to the tool.
//
//   TOVIKNS2::DPKGFileOwners owners(paths);                 // the paths asked about
//   owners.setStatus(statusText);  owners.setDiversions(diversionsText);
//   for (each list file) owners.addList(stem, listText);    // stem: "libc6:amd64"
//   if (owners.known(i)) { ... owners.ownerOf(i) ... }      // "" when none
//
// A path is answered here only when all of these hold, so that the tool
// would print one "<package>[:<arch>]: <path>" line or none:
//   - it is a plain path: absolute, no empty, "." or ".." component, no
//     final "/", none of the bytes "*?[\" and no line break (the tool reads
//     other arguments as patterns or rewrites them);
//   - it is neither side of a diversion;
//   - at most one file list holds it, as a whole line, and that list is of
//     a package whose status (its third word) is one of "installed",
//     "half-installed", "unpacked", "half-configured", "triggers-awaited" or
//     "triggers-pending" (a list of any other package, or of none the status
//     names, makes the path the tool's).
// The owner is the list's package name, its ":<arch>" taken away, as the
// tool's lines are read. A path no list holds has no owner.
// A list line is certain only when it is spelled as a plain path (or is the
// "/." every list starts with); a line spelled otherwise (no leading "/", an
// empty, "." or ".." component, a final "/", an empty line) may be any of
// the paths to the tool, so after one nothing is answered here.
// A status text with no records, or setStatus never called, answers nothing.
//
// dpkgListLinesArePlain: whether every line of a list text is certain in
// the sense above (spelled as a plain path, or "/."); one pass over the
// whole text, sixteen bytes at a time where the compiler targets SSE2.
//
// dpkgJournalIsPending: whether the names of the database's "updates" folder
// hold a journal entry (a name of digits only) that dpkg has not yet folded
// into the status file; the tool reads those entries, so nothing is answered
// here then.
//
// Errors: none; text that does not parse answers fewer paths. Thread-safety:
// an object is used by one thread; the free function is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
[[nodiscard]] SOFTWARE_API bool dpkgJournalIsPending(const base::StringArray& updateNames);
[[nodiscard]] SOFTWARE_API bool dpkgListLinesArePlain(std::string_view text);

class SOFTWARE_API DPKGFileOwners
{
public:
    // paths: the paths asked about; index i below is paths[i]. The texts are
    // borrowed: paths must outlive the object.
    explicit DPKGFileOwners(const base::StringArray& paths);

    // setStatus: the package names whose lists count, from the status file.
    void setStatus(const base::String& text);
    // setDiversions: the diverted paths, from the diversions file (lines in
    // threes: from, to, package; every line is taken as a path).
    void setDiversions(const base::String& text);
    // addList: whole lines of one file list (a list may come in several
    // such pieces, each given in order); stem is its file name without
    // ".list". The text is read while the call lasts, not kept. After a list
    // line not spelled plainly, further lists are not read at all.
    void addList(std::string_view stem, std::string_view text);

    // known: whether paths[i] is answered here; ownerOf: its owner ("" when
    // no package holds it). Both false / "" before setStatus.
    [[nodiscard]] bool known(std::size_t i) const;
    // listsArePlain: no list line so far was spelled otherwise than plainly.
    [[nodiscard]] bool listsArePlain() const { return !m_oddListLine; }
    const std::string& ownerOf(std::size_t i) const { return m_entries[i].owner; }

private:
    struct Entry
    {
        bool plain = false;
        bool diverted = false;
        int lists = 0;        // the lists that hold the path
        bool counted = true;  // every list that holds it is of a package that counts
        std::string owner;
    };
    std::unordered_map<std::string_view, std::size_t> m_index;
    std::vector<Entry> m_entries;
    // A bit per (length, last bytes) of the indexed paths: most lines of a
    // list are passed over on one look at it.
    std::vector<bool> m_maybe;
    // Stem ("name" or "name:arch") -> whether its lists count.
    std::unordered_map<std::string, bool> m_counts;
    bool m_statusRead = false;
    bool m_oddListLine = false;  // a list line not spelled as a plain path
};
}  // namespace TOVIKNS2
