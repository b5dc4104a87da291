// HTTPClient.h - getPage, the one way the system sends an HTTP request.
//
//   HTTP::Request req(HTTP::RequestLine("GET", "/SMS_MP/.sms_aut?MPCERT1", "mp.example:443",
//                                       HTTP::HTTP_1_1), headers, sslCtx);
//   HTTP::Response r = HTTP::getPage(req, base::Timeout::relative(60));
//
// One request on one new connection (TLS when the request carries an SSL
// client context, verified as that context says): no reuse, keep-alive,
// proxy, redirect, authentication or cookies. The request line's host field
// gives the host and port: "name" means port 80; "name:port" splits at the
// first colon, the name trimmed; a port text that is not a 16-bit number is
// logged at error level and port 80 is used. The request is written exactly
// as built (HTTPRequest.h), then the response is read (HTTPResponse.h). The
// time-out bounds the connect and each read and write on the connection.
// A single-part body is read later, from the connection that stays open as
// long as the returned response's body exists.
// Errors: every failure is an exception: the resolver's
// (base::UnknownHostException), the socket's (refused, time-out, TLS
// verification: base::SocketException and subclasses), the request's and the
// response's (HTTPException, MIME::ContentException, ...), never a
// half-filled response.
// Thread-safety: no shared state; concurrent calls use their own connections.
#pragma once

#include "base/Timeout.h"
#include "http/HTTPLimits.h"
#include "http/HTTPRequest.h"
#include "http/HTTPResponse.h"

namespace TOVIKNS2
{
namespace HTTP
{
HTTP_API Response getPage(const Request& request, const base::Timeout& timeout,
                          const Limits& limits = Limits());
}  // namespace HTTP
}  // namespace TOVIKNS2
