// ResultHandlerIFC.h - the receivers of streamed CIM results.
//
// An enumeration, a query or a provider hands each result to a handler as
// soon as it has it: handler.handle(x) calls the handler's doHandle(x). A
// handler that throws ends the operation; the exception reaches the caller
// of the operation unchanged.
//
//   class CountHandler : public wbem::CIMInstanceResultHandlerIFC {
//   public:
//       int count = 0;
//   protected:
//       void doHandle(const wbem::CIMInstance&) override { ++count; }
//   };
//
// ResultArrayBuilder<T> collects every result into an Array<T> in arrival
// order (the array forms of CIMOMHandleIFC use it).
//
// Thread-safety: a handler is called on the thread that runs the operation,
// one result after the other; the handlers here hold no lock.
#pragma once

#include "wbem/CIMFwd.h"

namespace wbem
{
template <class T>
class ResultHandlerIFC
{
public:
    virtual ~ResultHandlerIFC() = default;

    // Passes x to doHandle; whatever doHandle throws propagates.
    void handle(const T& x) { doHandle(x); }

protected:
    virtual void doHandle(const T& x) = 0;
};

using CIMInstanceResultHandlerIFC = ResultHandlerIFC<CIMInstance>;
using CIMObjectPathResultHandlerIFC = ResultHandlerIFC<CIMObjectPath>;
using CIMClassResultHandlerIFC = ResultHandlerIFC<CIMClass>;
using CIMQualifierTypeResultHandlerIFC = ResultHandlerIFC<CIMQualifierType>;
using StringResultHandlerIFC = ResultHandlerIFC<String>;

// Appends each result to an array the caller owns (or to its own).
template <class T>
class ResultArrayBuilder : public ResultHandlerIFC<T>
{
public:
    ResultArrayBuilder() : m_out(&m_own) {}
    // Appends to `out`, which must outlive the builder.
    explicit ResultArrayBuilder(Array<T>& out) : m_out(&out) {}
    ResultArrayBuilder(const ResultArrayBuilder&) = delete;
    ResultArrayBuilder& operator=(const ResultArrayBuilder&) = delete;

    const Array<T>& getArray() const { return *m_out; }
    Array<T> releaseArray()
    {
        Array<T> r = *m_out;
        m_out->clear();
        return r;
    }

protected:
    void doHandle(const T& x) override { m_out->push_back(x); }

private:
    Array<T> m_own;
    Array<T>* m_out;
};

using CIMInstanceArrayBuilder = ResultArrayBuilder<CIMInstance>;
using CIMObjectPathArrayBuilder = ResultArrayBuilder<CIMObjectPath>;
using CIMClassArrayBuilder = ResultArrayBuilder<CIMClass>;
using CIMQualifierTypeArrayBuilder = ResultArrayBuilder<CIMQualifierType>;
using StringArrayBuilder = ResultArrayBuilder<String>;

}  // namespace wbem
