// KovoSMSInterface::doGenerateMeteringReport and its report (MeteringReport.h).
#include "MeteringReport.h"

#include "HardwareInventory.h"
#include "KovoSMSInterface.h"
#include "OrvaneSMSInventory.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "client-common/SoftwareMeteringHistory.h"
#include "client-common/SoftwareMeteringNames.h"
#include "client-common/SoftwareMeteringSubscriptions.h"
#include "detail/ManagementPoint.h"
#include "software/OrvanePackageInformation.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"

namespace OrvaneKovo
{
namespace
{
// Turns the recorded program runs into an XML usage report, posts it to the management point and
// then removes the runs that are done with. doGenerateMeteringReport drives it: readHistory
// supplies the runs and the paths that may be deleted, populateProductData groups the runs by
// product and file, and the two builders turn that map into XML. Deletion comes after the post, so
// a post that throws leaves the history for a later call. Having nothing to report counts as
// success (0), while failed reads and posts end with 1.
const char* const PREFIX = "SoftwareMetering: ";

// Sets the text on the result instance only. executeProviderMethod copies it to the ErrorMessage
// out-parameter when the handler returns non-zero.
void setErrorMessage(wbem::CIMInstance& result, const base::String& text)
{
    result.setProperty("ErrorMessage", wbem::CIMValue(text));
}

// Run times go into the XML as CIM datetime text, the fixed-width form WBEM defines.
base::String cimText(const base::DateTime& dt) { return wbem::CIMDateTime(dt).toString(); }

void sendWMIFailureStatus(const wbem::CIMOMHandleIFCRef& handle, const base::String& dataType,
                          const wbem::CIMException& e, const MPParametersRef& mp)
{
    // The MOF is assembled as plain text, so both values must be escaped: a double quote inside
    // the exception text would otherwise end the ErrorCode string early and leave invalid MOF.
    const base::String mof =
        base::Format("INSTANCE OF SWMtr_Status_WMIFailure{DataType=\"%1\";ErrorCode=\"%2\";};",
                     escapeTextForMof(dataType), escapeTextForMof(e))
            .toString();
    // This runs inside a catch block of doGenerateMeteringReport, so a base::Exception thrown
    // while sending goes to that method's outer catch, which also returns 1.
    detail::sendSMSStatusMessageFromMOF(mof, handle, "kovo/status", mp, base::StringArray());
}

// The history of this report: every run, less those past the site's limit.
// Returns the runs; sets finished to the paths the report may delete.
wbem::CIMInstanceArray readHistory(const wbem::CIMOMHandleIFCRef& handle,
                                   wbem::CIMObjectPathArray& finished, const base::Logger& logger)
{
    BASE_LOG_DEBUG(logger,
                   base::Format("%1Getting instances of CCM_HistoricalMeteredData", PREFIX));
    wbem::CIMInstanceArray runs = SoftwareMetering::getHistoricalMeteringInstances(handle);
    BASE_LOG_DEBUG(logger, base::Format("%1Got %2 instances", PREFIX, runs.size()));
    // With no runs, finished stays as the caller passed it, which is empty.
    if (runs.empty())
    {
        return runs;
    }
    // Shortens runs in place and returns how many were held back. With 50 stored runs and a limit
    // of 30, runs would hold 30 afterwards and left would be 20.
    const base::UInt32 left = SoftwareMetering::limitHistoryForReport(handle, runs);
    BASE_LOG_DEBUG(logger, base::Format("%1Have %2 historical metered data instances (%3 left "
                                        "for a later report)",
                                        PREFIX, runs.size(), left));
    // Must follow the limit: taken from the full list, finished could name runs that are not in
    // this report, and they would be deleted without having been sent.
    finished = SoftwareMetering::markFinishedProcesses(runs);
    return runs;
}
}  // namespace

wbem::XMLNode createMeteringReportHeader(const wbem::CIMOMHandleIFCRef& handle)
{
    // The doubled backslashes put the characters \x0020 into the text itself. With a single one
    // the compiler would read a hex escape, and in the last word it would also swallow the D and a
    // of Data as hex digits.
    return createSMSReportHeader(handle, "", "", "", "", "Software\\x0020Metering\\x0020Data",
                                 "Full", "");
}

wbem::XMLNode createMeteringReportBody(const SoftwareMetering::ProductInfoMap& products)
{
    wbem::XMLNode body("ReportBody");
    // The map nests runs in files in products, and the XML repeats that nesting. One product with
    // two files of three runs each gives one ProductInfo, two SoftwareFileInfo and six
    // HistoricalMeterData elements; an empty map gives a bare ReportBody.
    for (const auto& [product, files] : products)
    {
        wbem::XMLNode productNode("ProductInfo",
                                  {wbem::XMLAttribute("CompanyName", product.Company),
                                   wbem::XMLAttribute("ProductName", product.Product),
                                   wbem::XMLAttribute("ProductVersion", product.Version),
                                   wbem::XMLAttribute("ProductLanguage", product.Language)});
        for (const auto& [file, runs] : files)
        {
            wbem::XMLNode fileNode("SoftwareFileInfo",
                                   {wbem::XMLAttribute("FileDescription", file.Description),
                                    wbem::XMLAttribute("FileVersion", file.Version),
                                    wbem::XMLAttribute("FileName", file.Name),
                                    wbem::XMLAttribute("FileSize", file.Size)});
            for (const auto& [id, run] : runs)
            {
                fileNode.addChild(
                    wbem::XMLNode("HistoricalMeterData",
                                  {wbem::XMLAttribute("MeteredDataID", id),
                                   wbem::XMLAttribute("UserName", run.User),
                                   wbem::XMLAttribute("StartTime", cimText(run.Start)),
                                   wbem::XMLAttribute("EndTime", cimText(run.End)),
                                   wbem::XMLAttribute("Status", base::String(run.Status))}));
            }
            // Each node is attached only after its own children are in, so the result does not
            // depend on whether addChild copies the node or shares it.
            productNode.addChild(fileNode);
        }
        body.addChild(productNode);
    }
    return body;
}

// The policy id and the trigger message are not used, so the report depends only on the stored
// history and the site's policy. Exceptions derived from base::Exception are turned into result 1
// here and do not reach the frame, which lets the frame pass on the ErrorMessage set below.
base::Int32 KovoSMSInterface::doGenerateMeteringReport(const base::String&, const base::String&,
                                                       wbem::CIMInstance& result,
                                                       const wbem::ProviderEnvironmentIFCRef& env,
                                                       const MPParametersRef& mp)
{
    const base::Logger logger("wex.GenerateMeteringReport");
    // Declared outside the try block so that it lives until the method returns, whichever path is
    // taken, the outer catch included.
    TOVIKNS2::PackageCacheAutoCleaner packageCache;
    try
    {
        BASE_LOG_INFO(logger, base::Format("%1Generating report for usage data", PREFIX));
        const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
        shapeResult(handle, result, "Orvane_SoftwareMeteringFinished");
        // Set up front so that the paths that return before setOutputData still carry a count.
        result.setProperty("NumMeteredApps", wbem::CIMValue(base::UInt32(0)));

        wbem::CIMInstanceArray runs;
        wbem::CIMObjectPathArray finished;
        try
        {
            // Usage data leaves the machine only while the site's policy
            // asks for it.
            if (!softwareMeteringIsEnabled(handle))
            {
                // Disabled metering is a normal outcome. A non-zero result would also make the
                // frame forget the management point parameters.
                setErrorMessage(result, "Software metering is disabled by policy");
                return 0;
            }
            runs = readHistory(handle, finished, logger);
            if (runs.empty())
            {
                // Tells two empty cases apart: no rule exists, or rules exist but no run was
                // recorded. The count is read inside the inner try, so a CIM error in it is
                // handled like a failed history read.
                setErrorMessage(result, getMeteringCountFromStoredInstance(handle) == 0
                                            ? "No Software Metering rules configured"
                                            : "No metering data to submit");
                return 0;
            }
        }
        catch (const wbem::CIMException& e)
        {
            // Only CIM errors get this status message; other base exceptions from the reads go
            // straight to the outer catch.
            sendWMIFailureStatus(handle, SoftwareMetering::CLASS_CCM_HistoricalMeteredData.get(), e,
                                 mp);
            setErrorMessage(
                result,
                base::Format("Error Occurred Examining Current Metering CIM Instances.\nError: %1",
                             e)
                    .toString());
            return 1;
        }

        SoftwareMetering::ProductInfoMap products;
        const base::UInt32 placed = SoftwareMetering::populateProductData(handle, runs, products);
        BASE_LOG_DEBUG(logger,
                       base::Format("%1Have data for %2 metering instances.", PREFIX, placed));
        const wbem::XMLNode body = createMeteringReportBody(products);
        wbem::XMLNode full("Report");
        full.addChild(createMeteringReportHeader(handle));
        full.addChild(body);
        wbem::XMLNode headerOnly("Report");
        headerOnly.addChild(createMeteringReportHeader(handle));
        BASE_LOG_DEBUG(
            logger, base::Format("%1Successfully generated report.  Sending to the MP.", PREFIX));
        // Two documents go out: the request holds only the header, while the attachment holds
        // header and body and is the one that gets the document prefix. Each has its own header
        // node.
        const base::String request = headerOnly.toString();
        const base::String attach = reportDocumentPrefix() + full.toString();
        try
        {
            postReportToMP(handle, swmtr, request, attach, mp, logger, PREFIX, "swmtr response: ");
        }
        catch (const base::Exception& e)
        {
            // The post has its own try block so that a sending failure gets its own status message
            // and text. Returning here skips the deletion below.
            detail::sendSMSStatusMessageFromMOF(
                base::Format("INSTANCE OF SWMtr_Status_Send_UsageReport_Failed{UsageReportFilename="
                             "\"not used\";ErrorCode=\"%1\";};",
                             escapeTextForMof(e))
                    .toString(),
                handle, "kovo/status", mp, base::StringArray());
            setErrorMessage(
                result,
                base::Format("Error Attempting to post Metering Report to MP.\nError: %1", e)
                    .toString());
            return 1;
        }
        // Delivered: the finished runs have been reported and may go.
        SoftwareMetering::deleteFinishedProcesses(handle, finished);
        SoftwareMetering::setOutputData(result, products);
        return 0;
    }
    catch (const base::Exception& e)
    {
        // Reached by errors the inner blocks do not handle, such as a failed class lookup, a
        // failure while grouping the runs or building the header, or a status message that could
        // not be sent. No status message is sent from here.
        const base::String text =
            base::Format("Error reporting Metering Report to MP\nError: %1", e).toString();
        setErrorMessage(result, text);
        BASE_LOG_ERROR(logger, base::String(PREFIX) + text);
        return 1;
    }
}
}  // namespace OrvaneKovo
