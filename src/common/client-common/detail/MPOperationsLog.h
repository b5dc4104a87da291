// MPOperationsLog.h - what the messaging sources share inside the library:
// the logger and line prefix of the management point operations, and the
// helpers that point a request at another server.
//
//   BASE_LOG_DEBUG(mpLogger(), mpLine(base::Format("posting to %1", hinv)));
//   base::SocketAddress a = getAddressFromString("stage.example:8080", 80);
//
// getAddressFromString: "host" or "host:port" resolved; a port text from
// which no 16-bit number can be read means defaultPort (debug line "Using
// default MP port, since the target port is unusable."); the host ends at
// the first ":". Throws base::UnknownHostException when the name does not
// resolve.
// splitUrl: "http://server[:port]/path" into "server[:port]" and "/path"
// ("" when there is no "/"); throws KovoLibraryException "Unable to parse
// the staged URL: <url>" for any other scheme (https included).
// Thread-safety: the logger is created once; the functions keep no state.
#pragma once

#include "base/Logger.h"
#include "base/SocketAddress.h"
#include "base/String.h"
#include "client-common/Export.h"

namespace OrvaneKovo
{
namespace MPOperationsImpl
{
KOVO_API const base::Logger& mpLogger();
// mpLine: "MPOperations: " followed by the text.
KOVO_API base::String mpLine(const base::String& text);

KOVO_API base::SocketAddress getAddressFromString(const base::String& text,
                                                  base::UInt16 defaultPort);
// splitUrl: a staged reply's location, "http://server/path", into its server
// and its path (from the "/" on); throws KovoLibraryException for any other
// scheme. Every other URL is split by OrvaneKovo::parseURL.
KOVO_API void splitUrl(const base::String& url, base::String& serverName, base::String& path);
}  // namespace MPOperationsImpl
}  // namespace OrvaneKovo
