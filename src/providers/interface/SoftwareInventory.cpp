// KovoSMSInterface::doSoftwareInventory: the rules, the file search, the
// detail nodes of found files and installed programs, the report to the
// management point and the completion status message (SoftwareInventory.h).
#include "SoftwareInventory.h"

#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HardwareInventory.h"
#include "KovoSMSInterface.h"
#include "OrvaneSMSInventory.h"
#include "OrvaneSoftwareInventoryFilter.h"
#include "base/Clock.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/ThreadCancelledException.h"
#include "base/ThreadImpl.h"
#include "client-common/KovoConfig.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "client-common/PolicyQuery.h"
#include "detail/ManagementPoint.h"
#include "software/OrvanePackageInformation.h"
#include "text/CIMPropertyHelpers.h"
#include "text/TextConversions.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"
#include "wbem/CIMName.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/ResultHandlerIFC.h"
#include "wbem/XMLEscape.h"
#include "wbem/XMLPrettyPrint.h"

namespace OrvaneKovo
{
// Runs a software inventory and reports it to the management point. Policy instances become search
// rules, the search gives the files, one package look-up gives the owners of the files that need
// them, and an enumeration gives the installed programs. Both results are kept as plain values and
// turned into XML only while the report is being sent, piece by piece, through a shared helper
// that both writers use. The per-file arrays are tied together by position, so the writer must
// walk the files in the order in which they were gathered. Match counts are gathered during the
// search but go into the result only after the report and the status message have been sent.
BASE_DEFINE_EXCEPTION(SWI);

using base::Format;
using base::String;

namespace
{
const char* const PREFIX = "SoftwareInventory: ";
const char* const RULE_CLASS = "OrvaneKovo_InventoryFilteringRule";

const base::Logger& logger()
{
    // A function-local static is built on first use, so code that logs during static
    // initialisation does not depend on the order of the translation units.
    static const base::Logger log("wex.software");
    return log;
}
String prefixed(const String& text) { return PREFIX + text; }
// The text of a debug line is made only when its level is on.
#define SINV_DEBUG(TEXT) BASE_LOG_DEBUG(logger(), prefixed(TEXT))
#define SINV_DEBUG2(TEXT) BASE_LOG_DEBUG2(logger(), prefixed(TEXT))

// A null value comes back as an empty string, so callers test only for empty: a rule with a null
// Name is refused by the same check as one whose Name is "".
String text(const wbem::CIMInstance& inst, const char* name)
{
    const wbem::CIMValue v = inst.getPropertyValue(name);
    return v.isNull() ? String() : v.toString();
}

// A boolean property; absent or null is false.
bool flag(const wbem::CIMInstance& inst, const char* name)
{
    const wbem::CIMValue v = inst.getPropertyValue(name);
    if (v.isNull()) return false;
    // A value that cannot be read as a boolean is judged by its text instead: the string "TRUE"
    // counts as true, while "1" or "yes" counts as false.
    try
    {
        bool b = false;
        v.get(b);
        return b;
    }
    catch (const base::Exception&)
    {
        return v.toString().equalsIgnoreCase("true");
    }
}

// Appends <name>escaped text</name>, or <name/> for an empty text (as
// XMLNode writes a leaf).
void appendLeaf(std::string& out, std::string_view name, std::string_view value)
{
    out += '<';
    out += name;
    if (value.empty())
    {
        out += "/>";
        return;
    }
    out += '>';
    // Only the value is escaped. The name is written as it stands, so it must already be a valid
    // element name.
    wbem::detail::appendXMLEscaped(out, value);
    out += "</";
    out += name;
    out += '>';
}

// The report's instances written into out, each node between the
// instance's tags; out is handed to the sink and emptied once it holds
// pieceBytes or more after a node (0: after every node). debugging logs
// each node's text.
class InstancePieces
{
public:
    // Keeps references to out and sink and views of the two tags, so all four must outlive this
    // object. The sink must not be a temporary made just for this call.
    InstancePieces(std::string& out, std::string_view open, std::string_view close,
                   std::size_t pieceBytes, const std::function<void(std::string_view)>& sink,
                   bool debugging)
        : m_out(out),
          m_open(open),
          m_close(close),
          m_pieceBytes(pieceBytes),
          m_sink(sink),
          m_debugging(debugging)
    {
    }
    // A node's text between the tags.
    void add(std::string_view node)
    {
        start();
        m_out += m_open;
        m_out += node;
        m_out += m_close;
        written();
    }
    // A node the caller writes into out itself, tags included: start before
    // it, written after it.
    void start() { m_at = m_out.size(); }
    // The logged text is found by cutting the lengths of both tags off the node, so a node written
    // by the caller must begin with exactly open and end with exactly close. With a 10-byte open,
    // an 11-byte close and 51 bytes written since start, the 30 bytes in the middle are logged.
    void written()
    {
        if (m_debugging)
        {
            SINV_DEBUG(
                "Got XML node:\n" +
                String(std::string_view(m_out).substr(
                    m_at + m_open.size(), m_out.size() - m_at - m_open.size() - m_close.size())));
        }
        // The size is tested only after a whole node, so a piece never ends inside one but may
        // exceed pieceBytes by part of a node. With 0 the test always holds. Whatever is left
        // below the limit stays in out, and the caller has to send it.
        if (m_out.size() >= m_pieceBytes)
        {
            // The sink gets a view of the buffer that the next statement empties, so it must use
            // or copy the text before it returns.
            m_sink(m_out);
            m_out.clear();
        }
    }

private:
    std::string& m_out;
    std::string_view m_open;
    std::string_view m_close;
    std::size_t m_pieceBytes;
    const std::function<void(std::string_view)>& m_sink;
    bool m_debugging;
    // An offset and not a pointer, because out may move its storage as it grows. It stays valid
    // because out is emptied only after the node has been logged.
    std::size_t m_at = 0;  // where the node being written starts in out
};

// Starts with a line break so that the first row of hashes does not follow the log prefix on the
// same line.
String banner(const char* sentence)
{
    const String hashes(std::string(75, '#'));
    return "\n" + hashes + "\n" + hashes + "\n" + sentence + "\n" + hashes + "\n" + hashes;
}
}  // namespace

// --- Detail nodes ------------------------------------------------------------------

wbem::XMLNode simpleCreateXMLNode(const String& name, const String& value,
                                  const wbem::XMLAttributeArray& attributes)
{
    wbem::XMLNode node(name, attributes);
    node.setText(value);
    return node;
}

// The two report writers below produce this element name and the order Name, Path by hand, without
// calling this function. A change here has to be made there too, or the nodes of one report will
// differ in form.
wbem::XMLNode createInventoryDetailNode(const String& name, const String& path)
{
    wbem::XMLNode node("FileSystemFile");
    node.addChild(simpleCreateXMLNode("Name", name));
    node.addChild(simpleCreateXMLNode("Path", path));
    return node;
}

// Rebuilds the node and, by recursion, each child, so that children added to the copy do not show
// up in the source. A null node gives a null node, which also ends the recursion for null
// children.
wbem::XMLNode deepCopyNode(const wbem::XMLNode& node)
{
    if (!node) return wbem::XMLNode();
    wbem::XMLNode copy(node.getName(), node.getAttrs());
    copy.setText(node.getText());
    for (const wbem::XMLNode& child : node.getChildren())
    {
        copy.addChild(deepCopyNode(child));
    }
    return copy;
}

// Company and language are taken by value because empty ones are replaced here. The leaves go on
// in the order ProductVersion, CompanyName, ProductLanguage, ProductName, which the writer for
// installed programs repeats by hand.
void addProductDetailsToNode(wbem::XMLNode& node, const String& name, const String& version,
                             const String& description, String company, String language,
                             bool bothRequested)
{
    if (company.empty()) company = "Unknown Company";
    if (language.empty()) language = "2048";
    const bool debugging = logger().isDebugEnabled();
    if (debugging)
    {
        SINV_DEBUG(
            Format("Product Name=\"%1\" Product Version=\"%2\", Company Name=\"%3\", Product "
                   "Language=\"%4\"",
                   name, version, company, language));
    }
    node.addChild(simpleCreateXMLNode("ProductVersion", version));
    node.addChild(simpleCreateXMLNode("CompanyName", company));
    node.addChild(simpleCreateXMLNode("ProductLanguage", language));
    node.addChild(simpleCreateXMLNode("ProductName", name));
    if (bothRequested)
    {
        if (debugging)
        {
            SINV_DEBUG(Format(
                "Both file and product details requested: Version=\"%1\", Description=\"%2\"",
                version, description));
        }
        // These two leaves are added only when the rules want file details as well. Both come from
        // the package, so FileVersion repeats the text of ProductVersion.
        node.addChild(simpleCreateXMLNode("FileDescription", description));
        node.addChild(simpleCreateXMLNode("FileVersion", version));
    }
}

// Changes the node in place. Two log levels are at work: the sizes and dates are logged at debug,
// but the whole node before and after only at debug2, which is what the local debugging flag
// stands for here.
void addFileDetailsToNode(wbem::XMLNode& node, base::UInt64 size, const base::DateTime& date)
{
    const String when = wbem::CIMDateTime(date).toString();
    const bool debugging = logger().isDebug2Enabled();
    if (logger().isDebugEnabled())
    {
        SINV_DEBUG(Format("Adding File Details.  Size=%1, LastWriteDate=%2", size, when));
    }
    if (debugging) SINV_DEBUG2("Before: " + node.toString());
    node.addChild(simpleCreateXMLNode("Size", String(std::to_string(size))));
    node.addChild(simpleCreateXMLNode("LastWriteDate", when));
    if (debugging) SINV_DEBUG2("After : " + node.toString());
}

// The first match of an expression creates its entry at zero and raises it to 1. An expression
// that matches nothing therefore has no entry at all, and rules with the same expression share one
// count.
void incrementMatchCount(const FoundFile& file, matchCountMap& counts)
{
    ++counts[file.expression()];
}

// --- Rules and the search -------------------------------------------------------------

FileMatchRules getFileLocationRulesForInstances(const wbem::CIMInstanceArray& instances)
{
    FileMatchRules rules;
    const bool debugging = logger().isDebugEnabled();
    for (const wbem::CIMInstance& inst : instances)
    {
        if (debugging) SINV_DEBUG("Checking inventory rule " + inst.toString());
        // The default skip file name holds only while SkipScan is null. A SkipScan that is present
        // but empty replaces it with the empty name.
        String skip = DEFAULT_SOFTWARE_INVENTORY_SKIP_FILE;
        const wbem::CIMValue skipValue = inst.getPropertyValue("SkipScan");
        if (!skipValue.isNull()) skip = skipValue.toString();
        if (debugging) SINV_DEBUG(Format("Using skip filename \"%1\"", skip));
        const String id = text(inst, "PolicyInstanceID");
        const String name = text(inst, "Name");
        const wbem::CIMValue pathType = inst.getPropertyValue("PathType");
        // The try stands inside the loop, so the exceptions thrown below for an unusable rule end
        // only that rule's turn.
        try
        {
            if (name.empty()) BASE_THROW(SWIException, "the rule has no Name");
            if (pathType.isNull()) BASE_THROW(SWIException, "the rule has no PathType");
            // Type 0 searches from "/" and ignores PathName, while any other number takes PathName
            // as the root. A rule with type 0 and PathName "/opt" thus searches the whole tree if
            // it also asks for subdirectories.
            const base::UInt16 type = pathType.toString().toUInt16();
            const String root = type == 0 ? String("/") : text(inst, "PathName");
            // This also refuses an empty root, which is what a null PathName gives for a type
            // other than 0.
            if (!root.startsWith('/'))
            {
                BASE_THROW(SWIException,
                           Format("the search root \"%1\" is not an absolute path", root)
                               .toString()
                               .c_str());
            }
            // The id passed here is what later links a found file back to the details its rule
            // asks for, and Name serves as the pattern. Missing flags mean a match that ignores
            // case and a search of the root folder only.
            rules.push_back(FileMatchRule(
                id, name,
                flag(inst, "CaseSensitiveMatch") ? TOVIKNS2::RegularExpression::E_EXTENDED
                                                 : TOVIKNS2::RegularExpression::E_CASE_INSENSITIVE,
                root,
                flag(inst, "PathSearchSubdirectories") ? FileMatchRule::E_SEARCH_SUBDIRS
                                                       : FileMatchRule::E_ROOT_ONLY,
                FileMatchRule::E_FILE_OR_DIRECTORY,
                std::make_shared<SoftwareInventoryFilter>(skip)));
        }
        catch (const base::ThreadCancelledException&)
        {
            // A cancelled thread has to leave the loop at once and must not be logged as one more
            // skipped rule.
            throw;
        }
        catch (const base::Exception& e)
        {
            // One rule that cannot be used does not stop the others.
            BASE_LOG_INFO(logger(), Format("%1Skipping the inventory rule \"%2\" (%3): %4", PREFIX,
                                           id, name, e.getMessage()));
        }
    }
    return rules;
}

// The search also fills lists of rejected files, unchanged files and searched rules. They are
// dropped here, and only the matches go on to the report.
FoundFiles locateFilesForRules(const FileMatchRules& rules)
{
    FoundFiles matched;
    FileDetailsArray rejected;
    FileDetailsArray unchanged;
    FileMatchRules searched;
    findMatchingFiles(rules, matched, rejected, unchanged, searched);
    return matched;
}

// Fills the report so that m_wanted has one entry for each entry of m_found, at the same index,
// while m_owners covers only the files that want product details. Counts are added to the map
// passed in, so the caller should hand over an empty one for a fresh total.
FoundFileReport getDetailsForInstances(const wbem::CIMInstanceArray& instances,
                                       matchCountMap& counts)
{
    // The details each rule asks for, by the id the search records for the
    // rules that took a file; instances that share an id ask for what any
    // of them asks for.
    std::map<String, FoundFileReport::Wanted> wantedByRule;
    for (const wbem::CIMInstance& inst : instances)
    {
        // The first use of an id creates its entry, and later instances add to it by "or". If two
        // instances share an id and one asks for file details and the other for product details,
        // files taken under that id get both.
        FoundFileReport::Wanted& w = wantedByRule[text(inst, "PolicyInstanceID")];
        w.file = w.file || flag(inst, "ProvideFileDetails");
        w.product = w.product || flag(inst, "ProvideProductDetails");
    }
    FoundFileReport report;
    report.m_found = locateFilesForRules(getFileLocationRulesForInstances(instances));
    // Each file gets what the rules that took it ask for.
    report.m_wanted.reserve(report.m_found.size());
    base::StringArray productFiles;
    for (const FoundFile& file : report.m_found)
    {
        FoundFileReport::Wanted w;
        // A file can be taken by several rules, so the wishes of all of them are joined. An id
        // without an entry adds nothing.
        for (const String& id : file.matchedRuleIds())
        {
            const auto at = wantedByRule.find(id);
            if (at != wantedByRule.end())
            {
                w.file = w.file || at->second.file;
                w.product = w.product || at->second.product;
            }
        }
        report.m_wanted.push_back(w);
        // This must agree with what writeInstances writes, since the caller uses the total to
        // choose between an empty and a filled report body. Three files that want nothing, file
        // details only and both give 1 + 1 + 2 = 4 nodes.
        report.m_nodes += (w.file && w.product) ? 2 : 1;
        // The paths are pushed in the order of m_found. The writer relies on that order when it
        // steps through the owners with a counter of its own.
        if (w.product) productFiles.push_back(file.getFullFilePath());
        incrementMatchCount(file, counts);
    }
    // The owners of every file that asks for them, in one look-up.
    base::ThreadImpl::testCancel();
    // When no file wants product details the package look-up is skipped altogether. m_owners then
    // stays empty, and the writer never reads from it.
    if (!productFiles.empty())
    {
        report.m_owners =
            TOVIKNS2::findPackagesForFiles(productFiles, getPackageCacheTypeFromConfigFile());
    }
    return report;
}

// Empty tags and a limit of 0 make the sink receive each bare node by itself, so nothing is left
// in the local buffer at the end.
void FoundFileReport::writeNodes(const std::function<void(std::string_view)>& sink,
                                 bool debugging) const
{
    std::string out;
    writeInstances(out, {}, {}, 0, sink, debugging);
}

// Appends to whatever out already holds and leaves the last unsent text there, which lets a caller
// put its own opening before the nodes and its closing after them in the same buffer.
void FoundFileReport::writeInstances(std::string& out, std::string_view open,
                                     std::string_view close, std::size_t pieceBytes,
                                     const std::function<void(std::string_view)>& sink,
                                     bool debugging) const
{
    InstancePieces pieces(out, open, close, pieceBytes, sink, debugging);
    // A file asking for no details is written without a node, as the text
    // createInventoryDetailNode's node gives: the files of one folder share
    // its "<Path>" leaf, the node's end and close, escaped once for all.
    std::string head(open);
    head += "<FileSystemFile>";
    const String* folder = nullptr;
    std::string folderTail;
    // Counts only files that want product details, so it runs behind i. If four files want
    // nothing, product, file and product details, the second reads owner 0 and the fourth owner 1.
    std::size_t product = 0;
    for (std::size_t i = 0; i < m_found.size(); ++i)
    {
        const FoundFile file = m_found[i];
        const bool fileDetails = m_wanted[i].file;
        const bool productDetails = m_wanted[i].product;
        if (debugging)
            SINV_DEBUG(Format("Preparing details for file \"%1\"", file.getFullFilePath()));
        if (!fileDetails && !productDetails)
        {
            const String& dir = file.getFileDir();
            // Folders are compared by address, which is cheap. Equal names held at different
            // addresses only cause the tail to be built again. The address is kept for later turns
            // of the loop, so the string must belong to something that outlives the local file
            // object.
            if (&dir != folder)
            {
                folder = &dir;
                folderTail.clear();
                appendLeaf(folderTail, "Path", dir.view());
                // For the folder "/usr/bin" and the close tag "</Instance>" the tail becomes
                // "<Path>/usr/bin</Path></FileSystemFile></Instance>".
                folderTail += "</FileSystemFile>";
                folderTail += close;
            }
            pieces.start();
            // The head already holds the open tag, and the tail already ends with the close tag.
            // Adding either again would break both the XML and the cut made for the log.
            out += head;
            appendLeaf(out, "Name", file.getFileNameView());
            out += folderTail;
            pieces.written();
            continue;
        }
        wbem::XMLNode node = createInventoryDetailNode(file.getFileName(), file.getFileDir());
        if (fileDetails)
        {
            if (debugging)
            {
                SINV_DEBUG(Format("File Details are requested.  Size=%1, LastWriteDate=%2",
                                  file.getFileSize(),
                                  wbem::CIMDateTime(file.getModDate()).toString()));
            }
            addFileDetailsToNode(node, file.getFileSize(), file.getModDate());
            if (debugging) SINV_DEBUG2("File details node: " + node.toString());
            // The node is turned into text here, before any product details exist, so this first
            // node carries file details only.
            pieces.add(node.toString().view());
        }
        // When both kinds are wanted, this second node repeats Name, Path, Size and LastWriteDate
        // and then adds the product leaves. When only product details are wanted, the node itself
        // can be used, since nothing reads it afterwards.
        if (productDetails)
        {
            // The file details node is in the report already: the product
            // details go on a copy of it.
            wbem::XMLNode copy = fileDetails ? deepCopyNode(node) : node;
            if (debugging) SINV_DEBUG("Product details are requested.");
            // The counter must move on for each file that wants product details, even one without
            // an owner, or all later files would get the details of the wrong package.
            const TOVIKNS2::PackageInfoArray& fileOwners = m_owners[product++];
            // A file that belongs to no package still gets its node, just without product leaves,
            // so the number of nodes written stays equal to the number counted.
            if (fileOwners.empty() || !fileOwners[0])
            {
                if (debugging)
                {
                    SINV_DEBUG(
                        "Could not find a package for this file.  Product details will be "
                        "unavailable.");
                }
            }
            else
            {
                // Only the first owner is used. The vendor is copied because trim changes the
                // string in place, and a vendor of blanks becomes empty and so ends up as "Unknown
                // Company".
                String vendor = fileOwners[0]->vendor;
                vendor.trim();
                addProductDetailsToNode(copy, fileOwners[0]->name, fileOwners[0]->version,
                                        fileOwners[0]->description, vendor, fileOwners[0]->language,
                                        fileDetails);
            }
            if (debugging) SINV_DEBUG("Product details node: " + copy.toString());
            pieces.add(copy.toString().view());
        }
    }
}

namespace
{
// The property names are built once, on first use, and shared by all programs, so that handling a
// program does not build them again.
const base::LazyGlobal<wbem::CIMName, const char*> PROGRAM_NAME = BASE_LAZY_GLOBAL_INIT("Name");
const base::LazyGlobal<wbem::CIMName, const char*> PROGRAM_VERSION =
    BASE_LAZY_GLOBAL_INIT("Version");
const base::LazyGlobal<wbem::CIMName, const char*> PROGRAM_PUBLISHER =
    BASE_LAZY_GLOBAL_INIT("Publisher");

// Takes the values of each program the object manager hands on; no
// instance is kept.
class ProgramCollector : public wbem::CIMInstanceResultHandlerIFC
{
public:
    // The collector keeps references to the list and to the date text, so both must live until the
    // enumeration has returned.
    ProgramCollector(std::vector<InstalledProgramReport::Program>& programs, const String& when)
        : m_programs(programs), m_debugging(logger().isDebugEnabled()), m_when(when)
    {
    }

protected:
    void doHandle(const wbem::CIMInstance& program) override
    {
        // The entry is added first and filled through the reference, which stays valid because
        // nothing else is added to the list during this call. A missing property leaves an empty
        // string.
        InstalledProgramReport::Program& p = m_programs.emplace_back();
        p.name = TOVIKNS2::getProperty(program, PROGRAM_NAME, String());
        p.version = TOVIKNS2::getProperty(program, PROGRAM_VERSION, String());
        p.company = TOVIKNS2::getProperty(program, PROGRAM_PUBLISHER, String());
        // The default is set here because these programs do not pass through
        // addProductDetailsToNode, which would otherwise supply it.
        if (p.company.empty()) p.company = "Unknown Company";
        if (m_debugging)  // asked once: the logger's test is not free
        {
            SINV_DEBUG(
                Format("Product Name=\"%1\" Product Version=\"%2\", Company Name=\"%3\", Product "
                       "Language=\"%4\"",
                       p.name, p.version, p.company, "2048"));
            SINV_DEBUG(Format("Adding File Details.  Size=%1, LastWriteDate=%2", 0, m_when));
        }
    }

private:
    std::vector<InstalledProgramReport::Program>& m_programs;
    bool m_debugging;
    const String& m_when;
};
}  // namespace

// Writes one node for each program, with leaves in the order Name, Path, ProductVersion,
// CompanyName, ProductLanguage, ProductName, Size and LastWriteDate.
void InstalledProgramReport::writeInstances(std::string& out, std::string_view open,
                                            std::string_view close, std::size_t pieceBytes,
                                            const std::function<void(std::string_view)>& sink,
                                            bool debugging) const
{
    // Each node written as the node functions write it, into out itself:
    // the programs are never held as text.
    InstancePieces pieces(out, open, close, pieceBytes, sink, debugging);
    for (const Program& p : m_programs)
    {
        pieces.start();
        out += open;
        out += "<FileSystemFile>";
        appendLeaf(out, "Name", p.name.view());
        // An installed program is reported without a folder, so the leaf is written directly in
        // its empty form.
        out += "<Path/>";
        appendLeaf(out, "ProductVersion", p.version.view());
        appendLeaf(out, "CompanyName", p.company.view());
        out += m_language;
        appendLeaf(out, "ProductName", p.name.view());
        // This fragment already ends with the closing FileSystemFile tag, which is why only the
        // instance's close tag follows.
        out += m_fileDetails;
        out += close;
        pieces.written();
    }
}

InstalledProgramReport getDetailsFromARPData(const wbem::CIMOMHandleIFCRef& handle)
{
    SINV_DEBUG("Gathering Add/Remove Programs data for injection into SoftwareInventory results.");
    InstalledProgramReport report;
    try
    {
        // Only three values are read: the provider builds just those and the
        // keys. Qualifiers and class origins are kept, so that the object
        // manager copies each property as it is instead of taking them away.
        // Each program's values are taken as it comes.
        static const base::StringArray READ{"Name", "Version", "Publisher"};
        // Programs have no file of their own, so all of them share the size 0 and the date of time
        // 0, and the text of that date is made once.
        const String when =
            wbem::CIMDateTime(base::DateTime(static_cast<std::time_t>(0))).toString();
        // Leaves that are the same for all programs are built once as finished text. This one
        // becomes "<ProductLanguage>2048</ProductLanguage>" and is copied into each node as it
        // stands.
        appendLeaf(report.m_language, "ProductLanguage", "2048");
        appendLeaf(report.m_fileDetails, "Size", "0");
        appendLeaf(report.m_fileDetails, "LastWriteDate", when.view());
        report.m_fileDetails += "</FileSystemFile>";
        ProgramCollector collector(report.m_programs, when);
        handle->enumInstances("kovo/provider", "Orvane_AddRemovePrograms", collector,
                              wbem::WBEMFlags::E_DEEP, wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
                              wbem::WBEMFlags::E_INCLUDE_QUALIFIERS,
                              wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN, &READ);
        SINV_DEBUG(Format("ARP data contains %1 entries.", report.m_programs.size()));
    }
    catch (const wbem::CIMException& e)
    {
        // The report is "Full": sent without the programs, it would tell the
        // site that none are installed. The run fails instead.
        BASE_LOG_ERROR(
            logger(),
            PREFIX + Format("Failed to gather Add/Remove Programs data: %1", e).toString());
        // The exception ends up in the handlers of doSoftwareInventory, which set ErrorMessage and
        // return 1. The programs collected up to then are lost together with the local report.
        throw;
    }
    return report;
}

// The two arrays belong together by position. Counts of 2 for "bash" and 1 for "ls" give two
// expressions, the values 2 and 1, and a NumMatched of 3. An empty map gives empty arrays and 0.
void setOutputData(const matchCountMap& counts, wbem::CIMInstance& result)
{
    base::StringArray expressions;
    base::Array<base::UInt32> values;
    base::UInt32 total = 0;
    for (const auto& [expression, count] : counts)
    {
        expressions.push_back(expression);
        values.push_back(count);
        total += count;
    }
    result.setProperty("MatchedExpression", wbem::CIMValue(expressions));
    result.setProperty("MatchedCount", wbem::CIMValue(values));
    result.setProperty("NumMatched", wbem::CIMValue(total));
}

// --- The action --------------------------------------------------------------------------

base::Int32 KovoSMSInterface::doSoftwareInventory(const String&, const String& trigger,
                                                  wbem::CIMInstance& result,
                                                  const wbem::ProviderEnvironmentIFCRef& env,
                                                  const MPParametersRef& mp)
{
    const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    // The result gets its shape before the try block, so that the handlers at the end can set
    // ErrorMessage on it.
    shapeResult(handle, result, "Orvane_SoftwareInventoryFinished");
    // This id holds for a run without a trigger message. A trigger may replace it, and the id then
    // decides which policy is looked up and appears in the report header and the status message.
    String actionID = SINV_ACTION_ID;
    String reportType = "Full";
    String description = "Software";
    String messageType;
    String actionType;
    String destination;
    wbem::XMLNodeArray unknown;
    // Declared outside the try block so that it lives until the function returns or throws, after
    // both the package look-up and the sending are over.
    const TOVIKNS2::PackageCacheAutoCleaner cleaner;
    try
    {
        if (!trigger.empty())
        {
            // The report type from the trigger goes into a scratch variable that is not read
            // again, because the header below always says "Full".
            String scratchType;
            examineInventoryTriggerMessage(trigger, actionID, scratchType, messageType, actionType,
                                           description, destination, unknown);
            // The trigger parser also received description and may have changed it, so the fixed
            // text is put back.
            description = "Software";
            SINV_DEBUG(
                Format("Found %1 nodes that I don't know what to do with... Dumping to the log:",
                       unknown.size()));
            base::StringArray texts;
            for (const wbem::XMLNode& n : unknown) texts.push_back(n.toString());
            base::Logger dumpLogger = logger();
            TOVIKNS2::dump_to_log(texts, dumpLogger, "SoftwareInventory: Unused XML node: ", true);
            SINV_DEBUG(banner("This should do a scheduled software inventory."));
        }
        else
        {
            SINV_DEBUG(banner("This should do a forced software inventory."));
        }
        wbem::CIMObjectPath path("InventoryAction", "kovo/policy");
        path.setKeyValue("InventoryActionID", wbem::CIMValue(actionID));
        // Only the success of the look-up matters, and the instance itself is dropped. Any
        // CIMException here ends the run as disabled, before time is spent on a search.
        try
        {
            (void)getPolicyInstance(handle, path);
        }
        catch (const wbem::CIMException&)
        {
            // Caught by the base::Exception handler below, so the caller sees this text in
            // ErrorMessage and a return value of 1.
            throw SWIException(__FILE__, __LINE__, "Software inventory is disabled.", -1, nullptr,
                               -1);
        }
        const base::DateTime start = base::getClock().now();
        SINV_DEBUG("Starting Software Inventory at " + start.toString());
        SINV_DEBUG(Format("Locating instances of %1", RULE_CLASS));
        const wbem::CIMInstanceArray rules =
            handle->execQueryA("kovo/policy", Format("select * from %1", RULE_CLASS), "wql");
        const bool debugging = logger().isDebugEnabled();
        if (debugging)
        {
            for (const wbem::CIMInstance& r : rules) SINV_DEBUG("Found instance:\n" + r.toString());
        }

        matchCountMap counts;
        // Shared ownership lets the writer be copied without copying the list of files. Files and
        // programs are both gathered before anything is posted, so a failure in either sends no
        // partial report.
        auto files = std::make_shared<const FoundFileReport>(getDetailsForInstances(rules, counts));
        auto programs =
            std::make_shared<const InstalledProgramReport>(getDetailsFromARPData(handle));
        const wbem::XMLNode header =
            createSMSReportHeader(handle, actionID, "InventoryActionID", "InventoryAction",
                                  "Predefined", "Inventory Data", "Full", description);
        // The report is written as it is sent, never held as a tree or a
        // text: a tree of every file of a large folder costs several times
        // its text. The writer gives the text of
        // <Report>header<ReportBody><Instance ...>node</Instance>...</ReportBody></Report>
        // the files' nodes first, then the programs'. The post lets the
        // writer, and the files it holds, go once the body is written.
        String instanceOpen = wbem::XMLNode("Instance", {{"ParentClass", "FileSystemFile"},
                                                         {"Class", "FileSystemFile"},
                                                         {"Namespace", "\\\\.\\root\\ccm"},
                                                         {"Content", "New"}})
                                  .toString();  // "<Instance .../>"
        // The childless node prints with "/>" at its end. Cutting those two characters and adding
        // ">" turns <Instance Content="New"/> into <Instance Content="New">, ready to take a node.
        instanceOpen =
            instanceOpen.substring(0, instanceOpen.length() - 2) + ">";  // "<Instance ...>"
        // Has to be worked out before the next statement, which moves both reports into the writer
        // and leaves these pointers null.
        const std::size_t nodes = files->nodeCount() + programs->nodeCount();
        ReportWriter writer = [files = std::move(files), programs = std::move(programs),
                               open = std::move(instanceOpen), headerText = header.toString(),
                               nodes, debugging,
                               calls = 0](std::size_t pieceBytes,
                                          const std::function<void(std::string_view)>& sink) mutable
        {
            // The writer can run more than once, and only its first run logs the nodes. With
            // debugging on, that is the run that builds the attachment for the log, so the run for
            // the post does not log them all again. The counter is also why the lambda is mutable.
            const bool logNodes = debugging && calls++ == 0;
            std::string out;
            // A piece goes out only once it has reached the limit, so the buffer needs some room
            // beyond it. The extra quarter avoids growing it for nodes of ordinary size.
            out.reserve(pieceBytes + pieceBytes / 4);
            out += "<Report>";
            out += headerText.view();
            // A body without nodes is written in its short form, as XMLNode writes an element
            // without content.
            if (nodes == 0)
            {
                out += "<ReportBody/></Report>";
                sink(out);
                return;
            }
            out += "<ReportBody>";
            const std::string_view close = "</Instance>";
            // Both calls share one buffer that is not sent in between, so a single piece can hold
            // the last files and the first programs.
            files->writeInstances(out, open.view(), close, pieceBytes, sink, logNodes);
            programs->writeInstances(out, open.view(), close, pieceBytes, sink, logNodes);
            out += "</ReportBody></Report>";
            // Sends what the two calls left below the limit, together with the closing tags.
            // Without it the report would be cut off at its end.
            sink(out);
        };
        if (debugging)
        {
            // The complete text is put together in memory only here, for the log. Without
            // debugging the report exists only in pieces.
            std::string whole;
            writer(std::size_t{64} * 1024, [&whole](std::string_view piece) { whole += piece; });
            SINV_DEBUG("Report Attachment:\n" + wbem::XMLPrettyPrint(String(std::move(whole))));
        }
        // A reply that reports an error is a failed delivery (no result 0).
        postReportToMP(handle, sinv, header, std::move(writer), mp, logger(), PREFIX,
                       "SINV response: ");
        // Taken after the post, so the elapsed time covers the search, the program data and the
        // delivery.
        const base::DateTime end = base::getClock().now();
        const std::time_t elapsed = end.get() - start.get();
        SINV_DEBUG(
            Format("StartTime=%2, EndTime=%3, Elapsed Time = %1", elapsed, start.get(), end.get()));
        // A run of 135 seconds is reported as 2 minutes and 15 seconds.
        const int minutes = static_cast<int>(elapsed / 60);
        const int seconds = static_cast<int>(elapsed % 60);
        // Reached only when the post did not throw, so the success message is not sent for a
        // failed delivery. The values stand inside quoted MOF strings and are therefore escaped.
        detail::sendSMSStatusMessageFromMOF(
            Format("instance of CLIMSG_INV_INFO_GENERIC_COLLECTED_SUCCESSFULLY{  Data1=\"%1\";  "
                   "Data2=\"%2\";  Data3=\"Software Inventory\";  InventoryActionID=\"%3\";};",
                   escapeTextForMof(minutes), escapeTextForMof(seconds), escapeTextForMof(actionID))
                .toString(),
            handle, "kovo/status", mp, base::StringArray());
        setOutputData(counts, result);
        return 0;
    }
    catch (const base::ThreadCancelledException&)
    {
        // Without this handler the catch-all below would turn a cancelled thread into an ordinary
        // error result, and the cancellation would not reach the caller.
        throw;
    }
    catch (const wbem::CIMException& e)
    {
        result.setProperty(
            "ErrorMessage",
            wbem::CIMValue(
                Format("CIMException raised when collecting software inventory.  Error: %1", e)
                    .toString()));
    }
    catch (const base::Exception& e)
    {
        result.setProperty(
            "ErrorMessage",
            wbem::CIMValue(
                Format("Error Collecting Software Inventory.  Error: %1", e).toString()));
    }
    catch (...)
    {
        result.setProperty("ErrorMessage",
                           wbem::CIMValue(String("Error Collecting Software Inventory.  Unknown "
                                                 "error.")));
    }
    // The three handlers that set ErrorMessage all end here. The match counts are not set on this
    // path, as setOutputData is the last step before the return of 0.
    return 1;
}
}  // namespace OrvaneKovo
