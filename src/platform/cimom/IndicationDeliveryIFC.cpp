/*
 * Defines the delivery interface's virtual destructor out of line, in this library.
 */
#include "cimom/IndicationDeliveryIFC.h"

namespace wbem
{

IndicationDeliveryIFC::~IndicationDeliveryIFC() = default;

}  // namespace wbem
