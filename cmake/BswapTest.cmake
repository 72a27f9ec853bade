include(GoogleTest)
# A cross build finds no GoogleTest built for its target: it builds one from these sources instead
# (Debian's libgtest-dev has them in /usr/src/googletest).
set(BSWAP_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest sources to build with the project instead of an installed one")
if(BSWAP_GTEST_SOURCE_DIR)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${BSWAP_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()

# bswap_add_test(<name> SOURCES <files...> [LIBS <targets...>])
# Builds one GoogleTest executable and registers each of its tests with CTest.
function(bswap_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main bswap_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# Python tests run on the system interpreter, the one that sees Debian's python3-* packages.
find_program(BSWAP_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT BSWAP_PYTHON)
  find_program(BSWAP_PYTHON NAMES python3)
endif()

# bswap_add_python_test(<name> SCRIPT <file> [IMPORTS <modules...>] [PACKAGES <debian packages...>]
#                       [ARGS <args...>])
# Registers BSWAP_PYTHON <file> <args...> as a test when the interpreter imports every module of
# IMPORTS. The test finds the scripts' package (scripts/bswap_results) on PYTHONPATH, whatever its
# folder, and writes no __pycache__ into the source tree. Otherwise the test is left out with a note, or configure fails under
# BSWAP_REQUIRE_THROUGHPUT, naming PACKAGES.
function(bswap_add_python_test name)
  cmake_parse_arguments(ARG "" "SCRIPT" "IMPORTS;PACKAGES;ARGS" ${ARGN})
  if(NOT ARG_SCRIPT OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "bswap_add_python_test(${name}): SCRIPT <file> needed, unknown: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  string(JOIN ", " modules ${ARG_IMPORTS})
  set(status 0)
  if(BSWAP_PYTHON AND ARG_IMPORTS)
    execute_process(COMMAND ${BSWAP_PYTHON} -c "import ${modules}" RESULT_VARIABLE status
                    OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(BSWAP_PYTHON AND status EQUAL 0)
    get_filename_component(script ${ARG_SCRIPT} ABSOLUTE)
    add_test(NAME ${name} COMMAND ${BSWAP_PYTHON} ${script} ${ARG_ARGS})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
                         "PYTHONPATH=${PROJECT_SOURCE_DIR}/scripts;PYTHONDONTWRITEBYTECODE=1")
    return()
  endif()

  set(missing python3)
  if(ARG_IMPORTS)
    set(missing "python3 with ${modules}")
  endif()
  set(packages python3)
  if(ARG_PACKAGES)
    string(JOIN ", " packages ${ARG_PACKAGES})
  endif()
  if(BSWAP_REQUIRE_THROUGHPUT)
    message(FATAL_ERROR "${missing} not found (Debian: ${packages}), needed by the ${name} test")
  else()
    message(STATUS "${missing} not found (Debian: ${packages}): the ${name} test is left out")
  endif()
endfunction()
