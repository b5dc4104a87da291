#include "Inventory.h"

namespace OrvaneKovo
{
Inventory::~Inventory() = default;
}  // namespace OrvaneKovo
