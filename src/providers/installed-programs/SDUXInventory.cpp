/*
 * Runs swlist and makes one instance of each output line that is neither blank nor a comment. The
 * columns are told apart by position alone, so the order of the "-a" options in the command and
 * the token indexes in the loop must be changed together.
 */
#include "SDUXInventory.h"

#include "base/Format.h"
#include "detail/InventoryCommon.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMClass.h"
#include "wbem/ResultHandlerIFC.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "SDUX Inventory: ";
const char* const TOOL = "/usr/sbin/swlist";
const int TIMEOUT_SECONDS = 900;

base::String message(const base::String& text) { return PREFIX + text; }
}  // namespace

// Probed at construction only: a tool installed later is not noticed until the object is built
// anew.
SDUXInventory::SDUXInventory() : m_found(installed::toolExists(TOOL)) {}

SDUXInventory::~SDUXInventory() = default;

void SDUXInventory::doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef&,
                                          const base::String&, const wbem::CIMClass& cimClass,
                                          wbem::CIMInstanceResultHandlerIFC& result,
                                          EPropertiesFlag)
{
    const base::Logger logger = installed::logger("SDUXInventory");
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() called"));
    if (!m_found)
    {
        BASE_LOG_DEBUG(logger, message(base::Format("%1 not installed", TOOL).toString()));
        return;
    }
    base::StringArray lines;
    base::String errorOutput;
    if (!installed::runToolExitZero(
            {TOOL, "-l", "product", "-a", "revision", "-a", "install_date", "-a", "vendor_tag"},
            lines, "SDUXInventory", "\n", TIMEOUT_SECONDS, nullptr, &errorOutput))
    {
        BASE_LOG_DEBUG(
            logger,
            message(base::Format("%1 failed: err output:%2", TOOL, errorOutput).toString()));
    }
    for (const base::String& raw : lines)
    {
        base::String line = raw;
        line.trim();
        // Skipping blank lines also guarantees that tokens[0] exists below.
        if (line.empty() || line.startsWith('#'))
        {
            continue;
        }
        BASE_LOG_DEBUG(logger, message("Processing line: " + line));
        const base::StringArray tokens = line.tokenize(" \t");
        wbem::CIMInstance instance = cimClass.newInstance();
        // Columns missing at the end of a line are tolerated. "Widget A.1.2 200801011200 VND"
        // fills every property and gives the ProdID "Widget-A.1.2"; "Widget" alone gives an empty
        // Version, the ProdID "Widget", and neither InstallDate nor Publisher.
        const base::String version = tokens.size() > 1 ? tokens[1] : base::String();
        installed::setKeys(instance, tokens[0], version, installed::OS_HPUX);
        TOVIKNS2::setProperty(instance, "DisplayName", tokens[0]);
        if (tokens.size() > 2)
        {
            TOVIKNS2::setProperty(instance, "InstallDate", tokens[2]);
        }
        if (tokens.size() > 3)
        {
            TOVIKNS2::setProperty(instance, "Publisher", tokens[3]);
        }
        TOVIKNS2::setProperty(instance, "ProdID",
                              tokens.size() > 1 ? tokens[0] + "-" + tokens[1] : tokens[0]);
        result.handle(instance);
    }
    BASE_LOG_DEBUG(logger, message("doSimpleEnumInstances() done"));
}
}  // namespace OrvaneKovo
