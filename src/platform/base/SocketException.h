// SocketException.h - the errors of sockets, name resolution and TLS.
//
//   SocketException          a socket call failed (connect refused, reset, ...)
//   SocketTimeoutException   connect, read or write did not finish in time
//   UnknownHostException     a host name did not resolve
//   SSLException             TLS set-up, handshake or verification failed
// The last three derive from SocketException, so "catch SocketException"
// sees every failure of a connection. All are exported.
// Thread-safety: exceptions are plain values.
#pragma once

#include "base/Exception.h"

namespace base
{

BASE_DECLARE_EXCEPTION(Socket);
BASE_DECLARE_EXCEPTION2(SocketTimeout, SocketException);
BASE_DECLARE_EXCEPTION2(UnknownHost, SocketException);
BASE_DECLARE_EXCEPTION2(SSL, SocketException);

}  // namespace base
