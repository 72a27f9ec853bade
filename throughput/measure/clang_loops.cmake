# clang++'s build of the compiler's loops (compiled_loops.cpp), peers of the build compiler's: the
# build's own compiler where it is clang++, else a clang++ found on PATH. One object, compiled with
# the flags the compiler's loops get, its names prefixed compiler_clang_; without clang++ its rows
# are left out with a note, as Highway's are.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(BSWAP_CLANG_CXX "${CMAKE_CXX_COMPILER}")
else()
  find_program(BSWAP_CLANG_CXX NAMES clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14
               DOC "clang++ for the suite's clang-built loops")
endif()
if(BSWAP_CLANG_CXX)
  set(clang_loops_object ${CMAKE_CURRENT_BINARY_DIR}/clang_loops.o)
  set(clang_loops_flags -std=c++20 ${compiler_bswap64_flags} ${compiled_pass_placement} -fPIC -Wall -Wextra -Wpedantic)
  if(BSWAP_WERROR)
    list(APPEND clang_loops_flags -Werror)
  endif()
  add_custom_command(OUTPUT ${clang_loops_object}
                     COMMAND ${BSWAP_CLANG_CXX} ${clang_loops_flags} -I${PROJECT_SOURCE_DIR}
                             -DBSWAP_LOOP_PREFIX=compiler_clang_ -DBSWAP_OUT_OF_LINE_LOOPS=1
                             -c ${CMAKE_CURRENT_SOURCE_DIR}/compiled_loops.cpp -o ${clang_loops_object}
                     DEPENDS compiled_loops.cpp loop_bodies.hpp ${PROJECT_SOURCE_DIR}/timing/tsc.hpp
                     COMMENT "Building the compiler's loops with ${BSWAP_CLANG_CXX}"
                     VERBATIM)
  target_sources(throughput_measure PRIVATE ${clang_loops_object})
  target_compile_definitions(throughput_measure PUBLIC BSWAP_HAVE_CLANG_LOOPS=1)
  list(JOIN clang_loops_flags " " clang_flags_text)
  execute_process(COMMAND ${BSWAP_CLANG_CXX} --version OUTPUT_VARIABLE clang_version ERROR_QUIET)
  string(REGEX REPLACE "\n.*" "" clang_version "${clang_version}")
  set(BSWAP_CLANG_LOOPS_FLAGS "${clang_version}: ${BSWAP_CLANG_CXX} ${clang_flags_text}" PARENT_SCOPE)
else()
  message(STATUS "clang++ not found: the suite leaves out the rows of the clang-built loops")
endif()

if(BSWAP_CLANG_CXX AND BSWAP_BUILD_TESTS)
  # The suite's clang loops are the clang object's code, and that object is clang's.
  bswap_add_python_test(clang_loops SCRIPT clang_loops_test.py ARGS ${clang_loops_object} $<TARGET_FILE:bswap-throughput>)
endif()
