# Run at every build (cmake -P): writes OUT, a header with the commit the build's sources come from
# and whether they held changes not committed, rewritten only when those change, so that a new
# commit reaches the results without a new configure run and an unchanged one rebuilds nothing.
# SOURCE: the project's folder. Outside a git checkout (an exported tree) the commit is "none".
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY "${SOURCE}" OUTPUT_VARIABLE commit
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(dirty "unknown")
if(status EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
  # Tracked files only: a build folder or a results file in the checkout is no change to the code.
  execute_process(COMMAND git status --porcelain --untracked-files=no WORKING_DIRECTORY "${SOURCE}"
                  OUTPUT_VARIABLE changes RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0)
    if(changes STREQUAL "")
      set(dirty "no")
    else()
      set(dirty "yes")
    endif()
  endif()
else()
  set(commit "none")
  set(dirty "no checkout")
endif()
set(text "// Written by cmake/build_info.cmake at build time.\n#pragma once\n#define BSWAP_GIT_COMMIT \"${commit}\"\n#define BSWAP_GIT_DIRTY \"${dirty}\"\n")
# Rewritten only when it changes, so that only a new commit rebuilds what includes it.
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
