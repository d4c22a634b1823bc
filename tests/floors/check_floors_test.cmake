# The floors' guard (tools/check_floors.cmake) on a small tree of its own:
# it passes the includes the code uses, and fails on every include planted
# that climbs out of its folder by a path, naming its file and line.
#
#   cmake -DCHECK=<check_floors.cmake> -DWORK=<scratch folder> -P check_floors_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/sound" "${WORK}/platform/core" "${WORK}/app")
set(folders "app;sound;platform")
# Includes that stay on their floor, and text that only looks like one.
file(WRITE "${WORK}/sound/kits.cpp" [=[
#include "sound/kits.h"

#include <vector>

#include "kit_table.h"
#include "mainwindow/grid.h"
  #  include "platform/core/files.h"
#include "sound/..kits.h"
// A comment may say "../app/app.h"; so may a string:
const char* text = "#include \"../app/app.h\"";
]=])
file(WRITE "${WORK}/app/app.h" "#pragma once\n")

function(check expect what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK} "-DFOLDERS=${folders}" -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "pass" AND NOT result EQUAL 0)
    message(SEND_ERROR "refused ${what}:\n${out}")
  elseif(expect STREQUAL "fail" AND result EQUAL 0)
    message(SEND_ERROR "passed ${what}")
  elseif(expect STREQUAL "fail" AND NOT out MATCHES "${ARGV2}")
    message(SEND_ERROR "did not name ${ARGV2} for ${what}:\n${out}")
  endif()
endfunction()

check(pass "the includes a floor may use")

# Each planted alone, in a source or a header, on its line.
set(planted
    "sound/kits.cpp|#include \"../app/app.h\""
    "sound/kits.cpp|#include \"sound/../app/app.h\""
    "sound/kits.cpp|#include \"mainwindow/../sequencer/sequencer.h\""
    "sound/kits.cpp|#include <sound/../app/app.h>"
    "sound/kits.cpp|  #  include \"./../app/app.h\""
    "sound/kits.cpp|#include \"..\""
    "sound/kits.cpp|#include_next \"../app/app.h\""
    "sound/kits.cpp|#include \"/usr/include/../../app/app.h\""
    "sound/kits.cpp|#include \"/work/app/app.h\""
    "platform/core/files.h|#include \"../../app/app.h\"")
file(READ "${WORK}/sound/kits.cpp" clean)
foreach(entry IN LISTS planted)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 include)
  file(WRITE "${WORK}/${file}" "// before\n\n${include}\n${clean}")
  string(STRIP "${include}" shown)
  string(REGEX REPLACE "([][.*+?^$()\\|])" "\\\\\\1" pattern "${file}:3: ${shown}")
  check(fail "${include} in ${file}" "${pattern}")
  file(REMOVE "${WORK}/${file}")
  file(WRITE "${WORK}/sound/kits.cpp" "${clean}")
endforeach()

check(pass "the tree once the planted includes are gone")
file(REMOVE_RECURSE "${WORK}")
