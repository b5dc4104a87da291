/*
 * Cuts instances and classes down to what a Shape asks for. shapeInstance first picks which
 * properties stay, then leaves the copying to the instance's own clone, handing over names only if
 * some property drops out. shapeClass copies the class and rebuilds its qualifiers, properties and
 * methods, with keptQualifiers filtering the qualifiers of each. Both hand a null object straight
 * back, and neither keeps state between calls.
 */
#include "cimom/detail/ResultShaping.h"

#include <algorithm>
#include <vector>

namespace wbem::cimom_detail
{

namespace
{

// A null list sets no limit, so every name passes; an empty list that is not null lets no name
// through.
bool listed(const StringArray* list, const CIMName& name)
{
    if (!list)
    {
        return true;
    }
    for (const auto& n : *list)
    {
        if (CIMName(n) == name)
        {
            return true;
        }
    }
    return false;
}

// localOnly drops the qualifiers marked as propagated; without includeQualifiers the result is
// empty whatever localOnly says.
CIMQualifierArray keptQualifiers(const CIMQualifierArray& qs, const Shape& shape)
{
    CIMQualifierArray out;
    if (!shape.includeQualifiers)
    {
        return out;
    }
    for (const auto& q : qs)
    {
        if (!shape.localOnly || !q.getPropagated())
        {
            out.push_back(q);
        }
    }
    return out;
}

}  // namespace

CIMInstance shapeInstance(const CIMInstance& inst, const CIMClass& requestedClass,
                          const Shape& shape)
{
    if (inst.isNull())
    {
        return inst;
    }
    // The class's declarations limit the result only for a shallow request that names a class;
    // with deep or a null class, properties added by subclasses stay in.
    const bool restrictToClass = !requestedClass.isNull() && !shape.deep;
    if (!restrictToClass && !shape.localOnly)
    {
        if (shape.includeQualifiers && shape.includeClassOrigin && !shape.propertyList)
        {
            return inst;  // the whole instance: shared, not copied
        }
        return inst.clone(shape.includeQualifiers, shape.includeClassOrigin, shape.propertyList);
    }
    const CIMPropertyArray props = inst.getProperties();
    // The class's declarations are looked up in place, not copied out one
    // property at a time; an instance mostly holds them in the class's order,
    // so the declaration at the property's own place is tried first.
    const CIMPropertyArray classProps = requestedClass.getAllProperties();
    // Shallow example: the class declares A and B and the instance holds A, B and C. kept becomes
    // true, true, false and keptCount 2 of 3, so clone gets the names A and B.
    std::vector<bool> kept(props.size());
    std::size_t keptCount = 0;
    for (std::size_t i = 0; i < props.size(); ++i)
    {
        const CIMName& n = props[i].getName();
        if (!listed(shape.propertyList, n))
        {
            continue;
        }
        const CIMProperty* declared = nullptr;
        if (i < classProps.size() && classProps[i].getName() == n)
        {
            declared = &classProps[i];
        }
        else
        {
            const auto at = std::find_if(classProps.begin(), classProps.end(),
                                         [&](const CIMProperty& d) { return d.getName() == n; });
            declared = at != classProps.end() ? &*at : nullptr;
        }
        if (restrictToClass && declared == nullptr)
        {
            continue;  // added by a subclass
        }
        // A property the class does not declare gets past this test: with deep and localOnly, one
        // added by a subclass stays.
        if (shape.localOnly && declared != nullptr && declared->getPropagated())
        {
            continue;  // inherited by the requested class
        }
        kept[i] = true;
        ++keptCount;
    }
    if (keptCount == props.size())
    {
        return inst.clone(shape.includeQualifiers, shape.includeClassOrigin);
    }
    StringArray names;
    names.reserve(keptCount);
    for (std::size_t i = 0; i < props.size(); ++i)
    {
        if (kept[i]) names.push_back(props[i].getName().toString());
    }
    return inst.clone(shape.includeQualifiers, shape.includeClassOrigin, &names);
}

CIMClass shapeClass(const CIMClass& cls, const Shape& shape)
{
    if (cls.isNull())
    {
        return cls;
    }
    CIMClass out(cls);
    out.setQualifiers(keptQualifiers(cls.getQualifiers(), shape));
    CIMPropertyArray props;
    for (auto p : cls.getAllProperties())
    {
        if ((shape.localOnly && p.getPropagated()) || !listed(shape.propertyList, p.getName()))
        {
            continue;
        }
        p.setQualifiers(keptQualifiers(p.getQualifiers(), shape));
        if (!shape.includeClassOrigin)
        {
            p.setOriginClass(CIMName());
        }
        props.push_back(p);
    }
    out.setProperties(props);
    CIMMethodArray methods;
    // The property list is not consulted here: it limits properties and leaves methods alone.
    for (auto m : cls.getAllMethods())
    {
        if (shape.localOnly && m.getPropagated())
        {
            continue;
        }
        m.setQualifiers(keptQualifiers(m.getQualifiers(), shape));
        // Parameters carry qualifiers of their own, which the call on the method does not reach,
        // so they are cleared one by one.
        if (!shape.includeQualifiers)
        {
            CIMParameterArray params;
            for (auto prm : m.getParameters())
            {
                prm.setQualifiers(CIMQualifierArray());
                params.push_back(prm);
            }
            m.setParameters(params);
        }
        if (!shape.includeClassOrigin)
        {
            m.setOriginClass(CIMName());
        }
        methods.push_back(m);
    }
    out.setMethods(methods);
    return out;
}

}  // namespace wbem::cimom_detail
