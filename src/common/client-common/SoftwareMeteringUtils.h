// SoftwareMeteringUtils.h - everything of software metering in one include:
// the names (SoftwareMeteringNames.h), the history of runs
// (SoftwareMeteringHistory.h), the filters and subscriptions per rule
// (SoftwareMeteringSubscriptions.h) and the report's product data
// (SoftwareMeteringReport.h). See each for its contract.
// Thread-safety: as each of those headers says.
#pragma once

#include "client-common/SoftwareMeteringHistory.h"
#include "client-common/SoftwareMeteringNames.h"
#include "client-common/SoftwareMeteringReport.h"
#include "client-common/SoftwareMeteringSubscriptions.h"
