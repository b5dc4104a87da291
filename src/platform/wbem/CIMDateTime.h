// CIMDateTime.h - the CIM datetime value: a point in time or an interval.
//
// Text form (25 characters):
//   a point in time  yyyymmddHHMMSS.mmmmmmsUUU  ("20261215032544.123456+060";
//                    s is '+' or '-', UUU the offset from UTC in minutes)
//   an interval      ddddddddHHMMSS.mmmmmm:000  (days, hours, ... ; ':' marks it)
//
// The default value is the empty value: the zero interval, whose text is
// "00000000000000.000000:000"; isEmpty() tests for it.
//
//   wbem::CIMDateTime now(base::DateTime::getCurrent());   // local time, local offset
//   now.toString();                                        // "2026...+060"
//   wbem::CIMDateTime parsed("20261215032544.000000+000");
//   parsed.toDateTime();                                   // back to base::DateTime
//
// Ordering and equality honour the UTC offset: "20260101010000.000000+060"
// equals "20260101000000.000000+000". Intervals order before points in time.
// Errors: the text constructor throws CIMException(INVALID_PARAMETER) for a
// text that is not a valid datetime; toDateTime() throws the same for an
// interval. Thread-safety: a value type.
#pragma once

#include <iosfwd>

#include "wbem/CIMFwd.h"
#include "wbem/Export.h"

namespace base
{
class DateTime;
}

namespace wbem
{

class WBEM_API CIMDateTime
{
public:
    // The empty value (the zero interval).
    CIMDateTime() = default;
    // Parses the 25-character text form; throws CIMException(INVALID_PARAMETER).
    explicit CIMDateTime(const String& text);
    explicit CIMDateTime(const char* text);
    // The point in time dt, as local wall time with the local zone's UTC offset
    // at that moment. A special DateTime (not-a-date-time, +/-infinity) gives
    // the empty value.
    explicit CIMDateTime(const base::DateTime& dt);

    // An interval of days, hours, minutes, seconds and microseconds.
    static CIMDateTime interval(UInt32 days, UInt32 hours, UInt32 minutes, UInt32 seconds,
                                UInt32 microseconds);
    // A point in time from its fields; utcOffset in minutes east of UTC.
    // Throws CIMException(INVALID_PARAMETER) when a field is out of range.
    static CIMDateTime fromFields(UInt32 year, UInt32 month, UInt32 day, UInt32 hours,
                                  UInt32 minutes, UInt32 seconds, UInt32 microseconds,
                                  Int16 utcOffset);

    [[nodiscard]] bool isInterval() const { return m_interval; }
    [[nodiscard]] bool isEmpty() const;
    UInt32 getYear() const { return m_interval ? 0 : m_yearOrDays; }
    UInt32 getDays() const { return m_interval ? m_yearOrDays : 0; }
    UInt32 getMonth() const { return m_month; }
    UInt32 getDay() const { return m_day; }
    UInt32 getHours() const { return m_hours; }
    UInt32 getMinutes() const { return m_minutes; }
    UInt32 getSeconds() const { return m_seconds; }
    UInt32 getMicroSeconds() const { return m_microseconds; }
    // Minutes east of UTC (0 for an interval).
    Int16 getUtcOffset() const { return m_utcOffset; }
    // Replaces the offset, keeping the wall-clock fields (so the instant moves).
    // No effect on an interval.
    void setUtcOffset(Int16 minutes);

    // Microseconds since 1970-01-01 UTC of a point in time; total microseconds of
    // an interval.
    Int64 toMicroseconds() const;
    // The point in time as a base::DateTime; throws CIMException(INVALID_PARAMETER)
    // for an interval.
    base::DateTime toDateTime() const;

    // The 25-character text form.
    String toString() const;

    friend WBEM_API bool operator==(const CIMDateTime& a, const CIMDateTime& b);
    friend bool operator!=(const CIMDateTime& a, const CIMDateTime& b) { return !(a == b); }
    friend WBEM_API bool operator<(const CIMDateTime& a, const CIMDateTime& b);
    friend bool operator>(const CIMDateTime& a, const CIMDateTime& b) { return b < a; }
    friend bool operator<=(const CIMDateTime& a, const CIMDateTime& b) { return !(b < a); }
    friend bool operator>=(const CIMDateTime& a, const CIMDateTime& b) { return !(a < b); }

private:
    // The narrow fields last: 32 bytes, no wider than a string, which keeps
    // a datetime inside a CIMValue's contents as small as a string's.
    UInt32 m_yearOrDays = 0;
    UInt32 m_month = 0;
    UInt32 m_day = 0;
    UInt32 m_hours = 0;
    UInt32 m_minutes = 0;
    UInt32 m_seconds = 0;
    UInt32 m_microseconds = 0;
    Int16 m_utcOffset = 0;
    bool m_interval = true;
};

WBEM_API std::ostream& operator<<(std::ostream& os, const CIMDateTime& dt);

}  // namespace wbem
