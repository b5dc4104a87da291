// ClassResolution.cpp - a class merged with its superclass, and back.
#include "cimom/detail/ClassResolution.h"

#include <algorithm>

namespace wbem::cimom_detail
{

namespace
{

bool hasQualifier(const CIMQualifierArray& qs, const CIMName& name)
{
    return !findQualifier(qs, name).isNull();
}

// Qualifiers given locally plus the propagating ones of the parent element.
CIMQualifierArray mergeQualifiers(const CIMQualifierArray& local, const CIMQualifierArray& parent)
{
    CIMQualifierArray out;
    for (const auto& q : local)
    {
        if (!q.getPropagated())
        {
            out.push_back(q);
        }
    }
    // Tests against out rather than local: a copy that local marks propagated was dropped above,
    // and must not keep the parent's present value from coming in. A qualifier given locally wins
    // over the parent's of the same name.
    for (const auto& q : parent)
    {
        // Abstract is restricted by definition, whatever flavors it carries.
        if (q.propagates() && q.getName() != CIMName("Abstract") && !hasQualifier(out, q.getName()))
        {
            CIMQualifier inherited(q);
            inherited.setPropagated(true);
            out.push_back(inherited);
        }
    }
    return out;
}

CIMQualifierArray ownQualifiers(const CIMQualifierArray& qs)
{
    CIMQualifierArray out;
    for (const auto& q : qs)
    {
        if (!q.getPropagated())
        {
            out.push_back(q);
        }
    }
    return out;
}

}  // namespace

// Starts from a copy, so the name and superclass survive, then keeps just the elements not marked
// propagated. If A was inherited untouched, B overridden and C new, B and C remain, since
// resolveClass leaves an override unmarked.
CIMClass declaredPart(const CIMClass& resolved)
{
    CIMClass out(resolved);
    out.setQualifiers(ownQualifiers(resolved.getQualifiers()));
    CIMPropertyArray props;
    for (auto p : resolved.getAllProperties())
    {
        if (!p.getPropagated())
        {
            p.setQualifiers(ownQualifiers(p.getQualifiers()));
            props.push_back(std::move(p));
        }
    }
    out.setProperties(props);
    CIMMethodArray methods;
    for (auto m : resolved.getAllMethods())
    {
        if (!m.getPropagated())
        {
            m.setQualifiers(ownQualifiers(m.getQualifiers()));
            methods.push_back(std::move(m));
        }
    }
    out.setMethods(methods);
    return out;
}

// Looks one level up only, so parent must itself be resolved already; inherited elements keep the
// origin class they carry. With parent properties a, b and declared b, c the result is a, b, c,
// where b and c have this class as origin.
CIMClass resolveClass(const CIMClass& cls, const CIMClass& parent)
{
    const CIMName self(cls.getName());
    CIMClass out(self);
    // The superclass name comes from parent, not from cls: with a null parent none is set.
    if (parent)
    {
        out.setSuperClass(CIMName(parent.getName()));
    }
    out.setQualifiers(mergeQualifiers(cls.getQualifiers(),
                                      parent ? parent.getQualifiers() : CIMQualifierArray()));

    CIMPropertyArray props;
    if (parent)
    {
        for (auto p : parent.getAllProperties())
        {
            if (p.getPropagated())
            {
                // Inherited by the parent too: its qualifiers were sorted out
                // a level up and are the same here.
                props.push_back(p);
                continue;
            }
            p.setPropagated(true);
            CIMQualifierArray qs;
            // Properties the parent itself declared lose the qualifiers that do not propagate; the
            // rest are marked inherited so that declaredPart can drop them again.
            for (auto q : p.getQualifiers())
            {
                if (q.propagates())
                {
                    q.setPropagated(true);
                    qs.push_back(q);
                }
            }
            p.setQualifiers(qs);
            props.push_back(p);
        }
    }
    for (const auto& lp : cls.getAllProperties())
    {
        if (lp.getPropagated())
        {
            continue;  // an inherited copy: the superclass is the source
        }
        CIMProperty p(lp);
        p.setPropagated(false);
        auto pos = std::find_if(props.begin(), props.end(),
                                [&](const CIMProperty& x) { return x.getName() == p.getName(); });
        if (pos != props.end())
        {
            // Must run before the slot is overwritten, as it reads the inherited qualifiers from
            // there. Just the qualifiers are merged; the rest of the property comes from the
            // declaration.
            p.setQualifiers(mergeQualifiers(p.getQualifiers(), pos->getQualifiers()));
            p.setOriginClass(self);
            *pos = p;
        }
        else
        {
            p.setOriginClass(self);
            props.push_back(p);
        }
    }
    out.setProperties(props);

    CIMMethodArray methods;
    if (parent)
    {
        for (auto m : parent.getAllMethods())
        {
            m.setPropagated(true);
            methods.push_back(m);
        }
    }
    for (const auto& lm : cls.getAllMethods())
    {
        if (lm.getPropagated())
        {
            continue;
        }
        CIMMethod m(lm);
        m.setOriginClass(self);
        // The search also covers methods added earlier in this loop, so a name declared twice ends
        // up in the list once, with the later declaration.
        auto pos = std::find_if(methods.begin(), methods.end(),
                                [&](const CIMMethod& x) { return x.getName() == m.getName(); });
        if (pos != methods.end())
        {
            m.setQualifiers(mergeQualifiers(m.getQualifiers(), pos->getQualifiers()));
            *pos = m;
        }
        else
        {
            methods.push_back(m);
        }
    }
    out.setMethods(methods);
    return out;
}

}  // namespace wbem::cimom_detail
