# Helpers that give every deliverable the same shape.
#
# wexcm_add_library(<target> [PLUGIN] DEPS <targets...> [SOURCES <files...>])
#   Builds lib<target>.so from every .cpp of the current folder and of its
#   detail/ folder (unless SOURCES is given). Public headers are included as
#   "<folder>/<Header>.h" from src/platform or src/common. A PLUGIN installs
#   into the object manager's provider folder; other libraries into lib.
#
# wexcm_add_test(<target> DEPS <targets...> [TIME_LIMIT <seconds>])
#   Builds one GoogleTest binary from every *_test.cpp of the current folder
#   and registers each test case with CTest. Every test links test_support
#   (tests/support: temporary folders, scoped environment, command runner).
#   TIME_LIMIT is each test's CTest limit in the plain build (default 120 s;
#   two and a half times that with the sanitizers): for the end-to-end tests
#   that wait for the daemon's one-minute schedules, sized so that they end
#   within it on a machine at twice its cores' load.
#
# wexcm_test_paths(<target> [<NAME> <value>]...)
#   The build's paths a test program reads at run time (testsupport::testPath,
#   tests/support/TestPaths.h): written, one NAME=value a line, to <program>.paths beside
#   the program, the source tree (WEXCM_SOURCE_DIR), the fixtures (WEXCM_FIXTURE_DIR) and the
#   build folder (WEXCM_BINARY_DIR) always among them; values may hold generator expressions.
#   Each NAME is also defined without a value in the program's compile lines (#ifdef NAME:
#   this build has it). The paths stay out of the compile lines so that the objects do not
#   depend on the checkout's folder: the compiler cache serves every checkout of the tree.

function(wexcm_add_library target)
  cmake_parse_arguments(ARG "PLUGIN" "" "DEPS;SOURCES;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp"
         "${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp")
  endif()
  add_library(${target} SHARED ${srcs})
  target_include_directories(${target} PUBLIC
    ${PROJECT_SOURCE_DIR}/src/platform
    ${PROJECT_SOURCE_DIR}/src/common)
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  # Refuse undefined symbols at link time so a missing export shows up here
  # (not in the fuzz build, whose libraries leave the sanitizer runtime's
  # symbols to the fuzz target that loads them).
  if(NOT WEXCM_FUZZ)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  if(ARG_PLUGIN)
    # A plug-in sits two folders below the libraries it links (lib/cimom/providers).
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
    install(TARGETS ${target} LIBRARY DESTINATION ${WEXCM_PROVIDER_DIR})
  else()
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endfunction()

function(wexcm_add_test target)
  cmake_parse_arguments(ARG "" "TIME_LIMIT" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp"
         "${CMAKE_CURRENT_SOURCE_DIR}/*_helper.cpp")
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  wexcm_test_paths(${target})
  # The time limit only guards against a hung test (each wait of a test has its own bound); the
  # sanitizers make the end-to-end tests several times slower, more so on a small loaded machine.
  set(limit 120)
  if(ARG_TIME_LIMIT)
    set(limit ${ARG_TIME_LIMIT})
  endif()
  if(WEXCM_SANITIZE)
    math(EXPR limit "${limit} * 5 / 2")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${limit}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

function(wexcm_test_paths target)
  set(pairs ${ARGN})
  get_target_property(written ${target} WEXCM_TEST_PATHS_WRITTEN)
  if(NOT written)
    set_target_properties(${target} PROPERTIES WEXCM_TEST_PATHS_WRITTEN ON)
    file(GENERATE OUTPUT "$<TARGET_FILE:${target}>.paths"
         CONTENT "$<JOIN:$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},WEXCM_TEST_PATHS>>,\n>\n")
    list(PREPEND pairs WEXCM_SOURCE_DIR "${PROJECT_SOURCE_DIR}"
         WEXCM_FIXTURE_DIR "${PROJECT_SOURCE_DIR}/tests/fixtures"
         WEXCM_BINARY_DIR "${PROJECT_BINARY_DIR}")
  endif()
  while(pairs)
    list(POP_FRONT pairs name value)
    set_property(TARGET ${target} APPEND PROPERTY WEXCM_TEST_PATHS "${name}=${value}")
    target_compile_definitions(${target} PRIVATE ${name})
  endwhile()
endfunction()
