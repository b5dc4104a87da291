// SoftwareInventory.h - the steps of the software inventory action
// (KovoSMSInterface::doSoftwareInventory): the rules, the file search, the
// "FileSystemFile" detail nodes of found files and installed programs, and
// the counts per rule expression.
//
//   matchCountMap counts;
//   const FoundFileReport files = getDetailsForInstances(rules, counts);
//   files.writeNodes([&](std::string_view node) { report += node; });  // files
//   const InstalledProgramReport programs = getDetailsFromARPData(handle);
//   programs.writeInstances(out, open, close, pieceBytes, sink);           // programs
//   setOutputData(counts, result);   // MatchedExpression, MatchedCount, NumMatched
//
// A rule instance (OrvaneKovo_InventoryFilteringRule) becomes one search rule:
// its Name as a Windows wildcard (case by CaseSensitiveMatch), its root ("/"
// for PathType 0, else PathName), below the root or not
// (PathSearchSubdirectories), files and folders alike, and the skip file
// SkipScan ("skpswi.dat" when it has no value). A rule whose values cannot be
// used (no Name, no PathType, a PathName that is not absolute) is left out
// with a log line; the other rules are searched. Each found file gets the
// details (ProvideFileDetails, ProvideProductDetails) that any rule which
// took it asks for; the owners of all files that ask for product details
// are looked up at once (TOVIKNS2::findPackagesForFiles). A stop request of
// the calling thread (cimomd shutting down) ends the walk and the look-ups
// with base::ThreadCancelledException.
// Errors: the search's and the XML DOM's exceptions pass on;
// getDetailsFromARPData logs the object manager's error (the class missing,
// the installed-programs provider failing) at error level and passes it on,
// so the run fails: the report is a full one, and without the programs it
// would tell the site that none are installed.
// Memory: the found files stay packed (FoundFiles); their nodes are made
// one at a time as the report is written (FoundFileReport::writeNodes), so
// a report of a million files never exists as a tree. The installed
// programs are held as their nodes' text (InstalledProgramReport), read as
// the object manager streams them, never as an array of instances or trees.
// Thread-safety: no state.
// Logging: "wex.software", prefix "SoftwareInventory: ".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/DateTime.h"
#include "base/Exception.h"
#include "base/Map.h"
#include "base/String.h"
#include "base/Types.h"
#include "filesearch/FileSearch.h"
#include "filesearch/FoundFiles.h"
#include "software/OrvanePackageInformation.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
BASE_DECLARE_EXCEPTION(SWI);

inline constexpr const char* SINV_ACTION_ID = "{00000000-0000-0000-0000-000000000002}";

using matchCountMap = base::Map<base::String, base::UInt32>;

wbem::XMLNode simpleCreateXMLNode(const base::String& name, const base::String& text,
                                  const wbem::XMLAttributeArray& attributes = {});
wbem::XMLNode createInventoryDetailNode(const base::String& name, const base::String& path);
wbem::XMLNode deepCopyNode(const wbem::XMLNode& node);
void addProductDetailsToNode(wbem::XMLNode& node, const base::String& name,
                             const base::String& version, const base::String& description,
                             base::String company, base::String language, bool bothRequested);
void addFileDetailsToNode(wbem::XMLNode& node, base::UInt64 size, const base::DateTime& date);
void incrementMatchCount(const FoundFile& file, matchCountMap& counts);

FileMatchRules getFileLocationRulesForInstances(const wbem::CIMInstanceArray& instances);
// locateFilesForRules: what the rules find, packed (findMatchingFiles).
FoundFiles locateFilesForRules(const FileMatchRules& rules);
// The files the rules found, with the details each asks for: their
// "FileSystemFile" nodes, written on demand.
class FoundFileReport
{
public:
    struct Wanted
    {
        bool file = false;
        bool product = false;
    };
    // How many nodes writeNodes hands on (a file asking for both details
    // gives two: its file details node, then a copy with the product's).
    std::size_t nodeCount() const { return m_nodes; }
    // Hands sink each node's text (XMLNode::toString of the node), in the
    // order the search found the files; the same text on every call. A file
    // asking for no details is written without a node. debugging logs each
    // file's details at debug level.
    void writeNodes(const std::function<void(std::string_view)>& sink,
                    bool debugging = false) const;
    // The same nodes written into out, each between open and close; out is
    // handed to sink and emptied whenever it holds pieceBytes or more after
    // a node (0: after every node). debugging also logs each node's text.
    void writeInstances(std::string& out, std::string_view open, std::string_view close,
                        std::size_t pieceBytes, const std::function<void(std::string_view)>& sink,
                        bool debugging = false) const;

private:
    friend FoundFileReport getDetailsForInstances(const wbem::CIMInstanceArray& instances,
                                                  matchCountMap& counts);
    FoundFiles m_found;
    std::vector<Wanted> m_wanted;                      // by file
    base::Array<TOVIKNS2::PackageInfoArray> m_owners;  // by file asking for products
    std::size_t m_nodes = 0;
};

// Searches the rules' files and counts them per expression (counts); the
// owners of the files that ask for product details are read here, once.
FoundFileReport getDetailsForInstances(const wbem::CIMInstanceArray& instances,
                                       matchCountMap& counts);
// The installed programs (Orvane_AddRemovePrograms of "kovo/provider": its
// Name, Version and Publisher), each a "FileSystemFile" node with product
// details and zero file details, written as the report is: the text
// createInventoryDetailNode(name, "") gives after
// addProductDetailsToNode(node, name, version, "", publisher, "", false) and
// addFileDetailsToNode(node, 0, DateTime(0)), in the order the object
// manager hands the programs on.
class InstalledProgramReport
{
public:
    // A program's values as the report gives them.
    struct Program
    {
        base::String name;
        base::String version;
        base::String company;  // the publisher, "Unknown Company" for none
    };
    std::size_t nodeCount() const { return m_programs.size(); }
    // As FoundFileReport::writeInstances, for the programs' nodes.
    void writeInstances(std::string& out, std::string_view open, std::string_view close,
                        std::size_t pieceBytes, const std::function<void(std::string_view)>& sink,
                        bool debugging = false) const;

private:
    friend InstalledProgramReport getDetailsFromARPData(const wbem::CIMOMHandleIFCRef& handle);
    std::vector<Program> m_programs;
    std::string m_language;     // the ProductLanguage leaf every program has
    std::string m_fileDetails;  // the zero file details (made once) and the node's end
};
InstalledProgramReport getDetailsFromARPData(const wbem::CIMOMHandleIFCRef& handle);
void setOutputData(const matchCountMap& counts, wbem::CIMInstance& result);
}  // namespace OrvaneKovo
