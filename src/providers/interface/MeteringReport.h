// MeteringReport.h - the software metering usage report that
// KovoSMSInterface::doGenerateMeteringReport builds and posts.
//
//   XMLNode body = createMeteringReportBody(products);     // ReportBody
//   XMLNode header = createMeteringReportHeader(handle);   // ReportHeader
//
// The body: one ProductInfo (CompanyName, ProductName, ProductVersion,
// ProductLanguage) per product in key order, one SoftwareFileInfo
// (FileDescription, FileVersion, FileName, FileSize) per program file, one
// HistoricalMeterData (MeteredDataID, UserName, StartTime, EndTime, Status)
// per run in the order of its id; every value an attribute, none left out.
// The header: the site's report header with the content
// "Software\x0020Metering\x0020Data" (the escapes as written), type "Full"
// and no action element.
//
// The action (KovoSMSInterface.cpp's table): with metering disabled by
// policy it reports nothing; else it reads the history, keeps the site's
// per-report limit, marks the runs that ended, builds and posts the report
// to swmtr, and deletes the finished runs only once the report was accepted.
// A failed read sends SWMtr_Status_WMIFailure, a failed post
// SWMtr_Status_Send_UsageReport_Failed; both keep the history.
//
// Errors: the builders pass what the XML and date types or the header's
// lookups throw. Threads: no state. Logging: "wex.GenerateMeteringReport",
// prefix "SoftwareMetering: ".
#pragma once

#include "client-common/SoftwareMeteringReport.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
wbem::XMLNode createMeteringReportHeader(const wbem::CIMOMHandleIFCRef& handle);
wbem::XMLNode createMeteringReportBody(const SoftwareMetering::ProductInfoMap& products);
}  // namespace OrvaneKovo
