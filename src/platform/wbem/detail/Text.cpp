#include "wbem/detail/Text.h"

namespace wbem::detail
{

}  // namespace wbem::detail
