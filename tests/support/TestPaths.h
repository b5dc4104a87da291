// TestPaths.h - the build's paths a test program needs at run time: the source tree, the
// fixtures, the build folder, the programs it runs and the plug-in folders it loads.
//
//   const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
//   daemon.start({testsupport::testPath("E2E_CIMOMD"), "-f"}, ...);
//
// The build writes them, one "NAME=value" a line, to "<program>.paths" beside the test
// program (wexcm_test_paths in cmake/Targets.cmake), and defines each NAME without a value
// in the program's compile lines (`#ifdef NAME`: this build has it). The paths themselves stay
// out of the compile lines, so that the objects do not depend on the folder the tree was
// checked out in and the compiler cache serves every checkout of it.
// A name the file does not hold, or no file, throws std::runtime_error naming both.
// The file is read once, on the first call; safe from any thread.
#pragma once

#include <string>

namespace testsupport
{
const std::string& testPath(const char* name);
}
