// ProviderInfo.cpp - the provider info collections.
#include "wbem/ProviderInfo.h"

namespace wbem
{
// Delegates with an empty namespace list, which stands for every namespace.
void ProviderInfoBase::addInstrumentedClass(const String& className)
{
    addInstrumentedClass(className, StringArray());
}

void ProviderInfoBase::addInstrumentedClass(const String& className, const StringArray& namespaces)
{
    InstrumentedClassInfo info;
    info.className = className;
    info.namespaces = namespaces;
    addInstrumentedClass(info);
}

// The other overloads, including those of the derived classes, end here. Entries are appended
// without a search, so a class added twice is listed twice.
void ProviderInfoBase::addInstrumentedClass(const InstrumentedClassInfo& info)
{
    m_classes.push_back(info);
}

// Leaves info.classes empty, as that list concerns indication providers only.
void MethodProviderInfo::addInstrumentedClass(const String& className,
                                              const StringArray& namespaces,
                                              const StringArray& methods)
{
    InstrumentedClassInfo info;
    info.className = className;
    info.namespaces = namespaces;
    info.methods = methods;
    // The qualified name calls the base overload that takes the finished entry.
    ProviderInfoBase::addInstrumentedClass(info);
}

// Has the same parameter types as the method provider's overload, but the third list goes into
// classes, not methods; the compiler cannot notice a mix-up.
void IndicationProviderInfo::addInstrumentedClass(const String& indicationClassName,
                                                  const StringArray& namespaces,
                                                  const StringArray& classes)
{
    InstrumentedClassInfo info;
    info.className = indicationClassName;
    info.namespaces = namespaces;
    info.classes = classes;
    ProviderInfoBase::addInstrumentedClass(info);
}

}  // namespace wbem
