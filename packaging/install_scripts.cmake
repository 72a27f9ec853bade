# Run by `cmake --install`: copies the scripts a user runs, the package they share and their data into
# BSWAP_SCRIPTS_DIR, leaving out tests and test tools, and puts a command in BSWAP_BIN_DIR for
# each script that is a program (it has a __main__ block): summarize_throughput.py becomes
# bswap-summarize, compare_builds.py bswap-compare-builds.
# The commands find the scripts by the path from one folder to the other, which does not depend on
# the prefix: it is taken between the two folders under a stand-in root, so that a relative prefix
# (cmake --install build --prefix inst, which file(INSTALL) takes from the working folder as CMake's
# own rules do) works too.
set(scripts_under_root "${BSWAP_SCRIPTS_DIR}")
set(bin_under_root "${BSWAP_BIN_DIR}")
foreach(dir BSWAP_SCRIPTS_DIR BSWAP_BIN_DIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${scripts_under_root}" OR IS_ABSOLUTE "${bin_under_root}")
  get_filename_component(scripts_under_root "${BSWAP_SCRIPTS_DIR}" ABSOLUTE)
  get_filename_component(bin_under_root "${BSWAP_BIN_DIR}" ABSOLUTE)
else()
  set(scripts_under_root "/prefix/${scripts_under_root}")
  set(bin_under_root "/prefix/${bin_under_root}")
endif()

file(GLOB scripts LIST_DIRECTORIES false "${BSWAP_SCRIPTS_SOURCE}/*.py")
list(FILTER scripts EXCLUDE REGEX "/(test_[^/]*|[^/]*_test)\\.py$")
# The browser check drives Chromium for the project's own tests of its pages: a test tool.
list(FILTER scripts EXCLUDE REGEX "/browser_check\\.py$")
list(SORT scripts)
# The results format's vocabulary, which the package reads from beside itself.
file(INSTALL ${scripts} "${BSWAP_SCRIPTS_SOURCE}/results_format.json" DESTINATION "${BSWAP_SCRIPTS_DIR}")
# The package the programs import (bswap_results), its modules only: no __pycache__ a run left.
file(INSTALL "${BSWAP_SCRIPTS_SOURCE}/bswap_results" DESTINATION "${BSWAP_SCRIPTS_DIR}" FILES_MATCHING PATTERN "*.py"
     PATTERN "__pycache__" EXCLUDE)

file(RELATIVE_PATH TO_SCRIPTS "${bin_under_root}" "${scripts_under_root}")
foreach(script IN LISTS scripts)
  file(STRINGS "${script}" is_program REGEX "^if __name__ == [\"']__main__[\"']:")
  if(NOT is_program)
    continue()
  endif()
  get_filename_component(SCRIPT "${script}" NAME)
  string(REGEX REPLACE "(_throughput)?\\.py$" "" COMMAND "${SCRIPT}")
  string(REPLACE "_" "-" COMMAND "bswap-${COMMAND}")
  configure_file("${BSWAP_COMMAND_TEMPLATE}" "${BSWAP_COMMANDS_STAGING}/${COMMAND}" @ONLY)
  file(INSTALL "${BSWAP_COMMANDS_STAGING}/${COMMAND}" DESTINATION "${BSWAP_BIN_DIR}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
