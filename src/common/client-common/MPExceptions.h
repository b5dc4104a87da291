// MPExceptions.h - the exceptions of talking to the management point.
//
//   SSLException              a certificate, key or OpenSSL operation failed
//   MPCommunicationException  an exchange with the management point failed
//                             or was refused
//   KovoMPException           a message for an endpoint cannot be built
//
// All derive from TOVIKNS2::KovoLibraryException (and so from
// base::Exception); type() gives the class name. Throw them with
// BASE_THROW(OrvaneKovo::SSLException, text). Note that base::SSLException
// (TLS on a socket) is a different class.
// Thread-safety: exception objects are values.
#pragma once

#include "client-common/Export.h"
#include "tovikcommon/KovoLibraryException.h"

namespace OrvaneKovo
{
BASE_DECLARE_EXCEPTION2(SSL, ::TOVIKNS2::KovoLibraryException);
BASE_DECLARE_EXCEPTION2(MPCommunication, ::TOVIKNS2::KovoLibraryException);
BASE_DECLARE_EXCEPTION2(KovoMP, ::TOVIKNS2::KovoLibraryException);
}  // namespace OrvaneKovo
