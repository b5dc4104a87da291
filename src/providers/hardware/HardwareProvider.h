// HardwareProvider.h - the one frame of the hardware and system inventory
// providers: one read-only CIM class per plug-in, served from one collect
// step.
//
//   class TOVIK_Processor : public HardwareProvider
//   {
//   public:
//       TOVIK_Processor() : HardwareProvider("TOVIK_Processor", "tovik.hardware.Processor",
//                                            DEVICE_KEYS) {}
//   private:
//       void collect(Enumeration& e) const override
//       {
//           e.each(get_all_processors(), "/proc/cpuinfo", [&](const processor_information& p) {
//               wbem::CIMInstance i = e.device("DeviceID", p.device_id);
//               if (e.all()) setProperty(i, "Name", p.name);
//               return i;
//           });
//       }
//   };
//   WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_Processor, tovik_processor)
//
// What the frame gives every provider:
// - registration of the one class (getInstanceProviderInfo);
// - enumInstances, enumInstanceNames and getInstance from the collect step
//   (CppSimpleInstanceProviderIFC: names are the key-only enumeration,
//   getInstance keeps the instance whose path equals the one asked for and
//   fails with CIM_ERR_NOT_FOUND when none does); create, modify and delete
//   refused (CppReadOnlyInstanceProviderIFC);
// - errors: a CIMException from the collect step passes unchanged; any other
//   exception becomes CIMException FAILED naming the class and the cause
//   (logged at error level), so no provider needs a try/catch. Instances
//   handed over before stay delivered.
// - one bad record: Enumeration::each builds each record's instance on its
//   own; an exception while building one is logged at error level with the
//   record's source and that record is skipped, the others are served. An
//   instance that lacks one of the provider's declared keys, or holds a null
//   one, is skipped the same way: every served path is complete, and the
//   keys are the same for key-only and full requests.
//
// Thread-safety: a provider object holds only constant data (its names and
// keys); each enumeration works on its own Enumeration, so any number may
// run at once. Ownership: the object manager owns the provider through its
// reference count.
#pragma once

#include <initializer_list>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/Array.h"
#include "base/Logger.h"
#include "base/String.h"
#include "base/Types.h"
#include "text/CIMPropertyHelpers.h"
#include "tovikcommon/TovikConstants.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CppReadOnlyInstanceProviderIFC.h"
#include "wbem/CppSimpleInstanceProviderIFC.h"
#include "wbem/ProviderInfo.h"
#include "wbem/ResultHandlerIFC.h"

namespace TOVIKNS2
{
// fitted: value in the narrower unsigned type To, saturated at its maximum
// (a value that does not fit never wraps).
template <typename To, typename From>
To fitted(From value)
{
    static_assert(std::is_unsigned_v<To> && std::is_integral_v<From>, "unsigned targets only");
    if constexpr (std::is_signed_v<From>)
    {
        if (value < 0) return 0;
    }
    using Wide = std::common_type_t<std::make_unsigned_t<From>, To>;
    const Wide v = static_cast<Wide>(value);
    return v > std::numeric_limits<To>::max() ? std::numeric_limits<To>::max() : static_cast<To>(v);
}

// One enumeration of a provider: the request, the host name (looked up on
// first use, once), the logger and the result handler.
class Enumeration
{
public:
    Enumeration(const wbem::CIMClass& cimClass, wbem::CIMInstanceResultHandlerIFC& result,
                bool allProperties, const base::Logger& logger,
                const std::vector<const char*>& keys);

    // all: true for a request of all properties, false for keys only.
    [[nodiscard]] bool all() const { return m_all; }
    const wbem::CIMClass& cimClass() const { return m_class; }
    const base::Logger& log() const { return m_logger; }
    // host: getMyHostname(), read once per enumeration.
    const base::String& host();

    // instance: a new instance of the class enumerated.
    wbem::CIMInstance instance() const;
    // device: a new instance with the three system keys
    // (SystemCreationClassName, SystemName, CreationClassName) and the
    // identifying key idName set to id.
    wbem::CIMInstance device(const char* idName, const base::String& id);

    // emit: checks the keys of one instance and hands it on; an instance
    // without all of its keys is logged with source and dropped.
    void emit(const wbem::CIMInstance& instance, const char* source);

    // each: build(record) for every record in order, each emitted; a null
    // instance from build skips the record silently; an exception from build
    // is logged with source and skips that record alone.
    template <typename R, typename F>
    void each(const base::Array<R>& records, const char* source, F build)
    {
        for (const R& r : records)
        {
            wbem::CIMInstance inst;
            if (!guarded(source, [&] { inst = build(r); })) continue;
            if (!inst.isNull()) emit(inst, source);
        }
    }

private:
    template <typename F>
    bool guarded(const char* source, F f)
    {
        try
        {
            f();
            return true;
        }
        catch (const std::exception& e)
        {
            skipped(source, e.what());
        }
        return false;
    }
    void skipped(const char* source, const char* why) const;

    const wbem::CIMClass& m_class;
    wbem::CIMInstanceResultHandlerIFC& m_result;
    bool m_all;
    const base::Logger& m_logger;
    const std::vector<const char*>& m_keys;
    base::String m_host;
    bool m_hostRead = false;
};

// The keys of a device class: the three system keys and "DeviceID".
inline const std::initializer_list<const char*> DEVICE_KEYS = {
    TovikConstants::PROP_SystemCreationClassName, TovikConstants::PROP_SystemName,
    TovikConstants::PROP_CreationClassName, "DeviceID"};

class HardwareProvider : public wbem::CppSimpleInstanceProviderIFC,
                         public wbem::CppReadOnlyInstanceProviderIFC
{
public:
    // className: the CIM class served; category: the log category; keys: the
    // key properties every served instance carries (the class's keys).
    HardwareProvider(const char* className, const char* category,
                     std::initializer_list<const char*> keys);

    void getInstanceProviderInfo(wbem::InstanceProviderInfo& info) override;
    void doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                               const wbem::CIMClass& cimClass,
                               wbem::CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag propertiesFlag) final;

protected:
    // collect: the provider's one step; builds and emits its instances.
    virtual void collect(Enumeration& e) const = 0;
    const char* className() const { return m_className; }
    const char* category() const { return m_category; }

private:
    const char* m_className;
    const char* m_category;
    std::vector<const char*> m_keys;
};

}  // namespace TOVIKNS2
