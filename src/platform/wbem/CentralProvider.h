// CentralProvider.h - the names of the central provider, the plug-in whose
// class's methods are the client's actions: the one place they are written.
//
//   handle->invokeMethod(wbem::CENTRAL_PROVIDER_NAMESPACE,
//                        wbem::CIMObjectPath(wbem::CENTRAL_PROVIDER_CLASS), "getClientID", ...);
//   if (caller.cameThrough(wbem::CENTRAL_PROVIDER_PLUGIN)) ...
//
// The plug-in file is lib<CENTRAL_PROVIDER_PLUGIN>.so in cimomd's provider
// folder. cimomd does not start when its repository holds the class and no
// plug-in serves its methods (cimomd/main.cpp).
// Thread-safety: constants.
#pragma once

namespace wbem
{

inline constexpr const char* CENTRAL_PROVIDER_PLUGIN = "wexsms_kovosmsinterface";
inline constexpr const char* CENTRAL_PROVIDER_CLASS = "Orvane_KovoSMSInterface";
inline constexpr const char* CENTRAL_PROVIDER_NAMESPACE = "kovo";

}  // namespace wbem
