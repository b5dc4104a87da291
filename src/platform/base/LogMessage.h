// LogMessage.h - ELogLevel and LogMessage, one log record.
//
// Levels, most severe first: fatal (1) > error (2) > warning (3) > info (4) >
// debug (5) > debug2 (6) > debug3 (7, the most detailed). 0 logs nothing, 8
// everything. The numbers are fixed (callers pass 5 for debug).
// Each level has a category name (Logger::STR_ERROR_CATEGORY == "ERROR",
// Logger::STR_WARNING_CATEGORY == "WARNING", ...);
// a record's category is the name of its level, or a custom category.
// Thread-safety: a LogMessage is a plain value.
#pragma once

#include "base/String.h"
#include "base/Types.h"

namespace base
{
enum ELogLevel
{
    E_NONE_LEVEL = 0,
    E_FATAL_ERROR_LEVEL = 1,
    E_ERROR_LEVEL = 2,
    E_WARNING_LEVEL = 3,
    E_INFO_LEVEL = 4,
    E_DEBUG_LEVEL = 5,
    E_DEBUG2_LEVEL = 6,
    E_DEBUG3_LEVEL = 7,
    E_ALL_LEVEL = 8
};

struct LogMessage
{
    String component;             // the logger's category, e.g. "wex.common"
    String category;              // "ERROR", "DEBUG", ... or a custom category
    String message;               // the text as given to the logger
    const char* filename = "";    // source file of the log call (never null)
    int fileline = 0;             // its line, 0 when unknown
    const char* methodname = "";  // function signature (never null)
    Int64 seconds = 0;            // wall-clock time of the record
    UInt32 microseconds = 0;
    Int64 threadId = 0;  // kernel thread id of the logging thread
};

}  // namespace base
