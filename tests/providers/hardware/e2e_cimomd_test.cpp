// The 26 plug-ins in the real cimomd on this machine.
#include <gtest/gtest.h>
