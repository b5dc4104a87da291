// ProviderRegistration.h - the plug-in entry points, written once.
//
// Every provider plug-in ends its source with one line:
//
//   WBEM_PROVIDER_FACTORY(TOVIKNS2::OrvaneDiskDrive, tovik_disk_drive)
//
// which defines, unmangled (extern "C") and exported:
//   const char* getOWVersion()                the interface version, "4.1.0"
//                                             (the same pointer on every call);
//   wbem::CppProviderBaseIFC* createProvider<name>()
//                                             a new provider object with its
//                                             reference count at 0; the object
//                                             manager takes ownership.
// <name> is the plug-in's file name without "lib" and ".so"
// (libtovik_disk_drive.so -> createProvidertovik_disk_drive): the object
// manager finds the factory by that name. The class must be default
// constructible. An allocation failure leaves the factory as an exception,
// which the object manager logs before skipping the plug-in.
// Thread-safety: the object manager calls the factory on the thread that
// loads the plug-in.
#pragma once

#include "base/Export.h"
#include "wbem/CppProviderBaseIFC.h"

// The version the provider interface reports.
#define WBEM_PROVIDER_INTERFACE_VERSION "4.1.0"

#define WBEM_PROVIDER_FACTORY(PROVIDER_CLASS, NAME)                                     \
    extern "C" BASE_EXPORT_ATTRIBUTE const char* getOWVersion()                         \
    {                                                                                   \
        return WBEM_PROVIDER_INTERFACE_VERSION;                                         \
    }                                                                                   \
    extern "C" BASE_EXPORT_ATTRIBUTE ::wbem::CppProviderBaseIFC* createProvider##NAME() \
    {                                                                                   \
        return new PROVIDER_CLASS();                                                    \
    }
