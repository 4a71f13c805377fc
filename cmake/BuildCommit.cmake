# Run at every build (cmake -P): writes OUTPUT, a header defining
# UPDATER_COMMIT as the short hash of the commit checked out in SOURCE_DIR, or
# as "" when SOURCE_DIR is not the top of a git checkout (a source tarball) or
# GIT_EXECUTABLE is empty. The file is rewritten only when its text changes,
# so a build without a new commit recompiles nothing.
set(commit "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --short HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    string(REPLACE "\n" ";" output "${output}")
    list(LENGTH output fields)
    if(fields EQUAL 2)
      list(GET output 0 top)
      list(GET output 1 hash)
      # A tarball unpacked inside another checkout is not that checkout's commit.
      file(REAL_PATH ${SOURCE_DIR} source)
      file(REAL_PATH ${top} top)
      if(top STREQUAL source)
        set(commit ${hash})
      endif()
    endif()
  endif()
endif()
set(text "// Generated at build time by cmake/BuildCommit.cmake.\n#pragma once\n\n#define UPDATER_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
