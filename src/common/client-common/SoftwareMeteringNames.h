// SoftwareMeteringNames.h - the CIM names of software metering that other
// libraries use: the history class and the client's namespace.
//
//   handle->enumInstancesA(METERING_HISTORY_NS,
//   OrvaneKovo::SoftwareMetering::CLASS_CCM_HistoricalMeteredData);
//
// Each is a lazy global: built once, on first use, under its own lock.
// Thread-safety: so the names may be used from any thread.
#pragma once

#include "base/LazyGlobal.h"
#include "base/String.h"
#include "client-common/Export.h"

namespace OrvaneKovo
{
// "kovo", the client's own namespace (client state, metering rule count).
KOVO_API extern base::LazyGlobal<base::String, const char*> KOVO_NS;

namespace SoftwareMetering
{
// "CCM_HistoricalMeteredData", one run of a metered program, in
// "kovo/SoftwareMeteringAgent".
KOVO_API extern base::LazyGlobal<base::String, const char*> CLASS_CCM_HistoricalMeteredData;
}  // namespace SoftwareMetering
}  // namespace OrvaneKovo
