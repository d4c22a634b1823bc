# The floors' guard against a path that climbs. Each library sees its own
# headers and those of what it links through links in the build tree
# (qv_headers in the top CMakeLists.txt), so "app/app.h" does not build in
# sound/. An include that names ".." ("../app/app.h", "sound/../app/app.h")
# or an absolute path walks past those links: this fails, naming each such
# include, when one is in a source or header of the folders.
#
#   cmake -DSOURCE_DIR=<repository> -DFOLDERS=<folder;...> -P check_floors.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT FOLDERS)
  message(FATAL_ERROR "check_floors.cmake needs SOURCE_DIR and FOLDERS")
endif()

# An include directive, as the preprocessor reads it at the start of a line.
set(directive "#[ \t]*(include|include_next|import)[ \t]*[<\"]([^>\"\n]*)[>\"]")
set(climbing "")
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
    "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.cc" "${SOURCE_DIR}/${folder}/*.c"
    "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.hpp" "${SOURCE_DIR}/${folder}/*.inc")
  foreach(source IN LISTS sources)
    file(READ "${source}" text)
    # A line of its own at the start too.
    set(text "\n${text}")
    string(REGEX MATCHALL "\n[ \t]*${directive}" lines "${text}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^\n[ \t]*${directive}$" "\\2" path "${line}")
      if(NOT path MATCHES "(^|/)\\.\\.(/|$)" AND NOT path MATCHES "^/")
        continue()
      endif()
      # Its line number: the line ends before it, in the text before it.
      string(FIND "${text}" "${line}" at)
      string(SUBSTRING "${text}" 0 ${at} before)
      string(REGEX MATCHALL "\n" ends "${before}")
      list(LENGTH ends number)
      math(EXPR number "${number} + 1")
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      string(STRIP "${line}" shown)
      string(APPEND climbing "  ${name}:${number}: ${shown}\n")
    endforeach()
  endforeach()
endforeach()

if(climbing)
  message(FATAL_ERROR "An include climbs out of its folder by a path, past the floors that the build holds "
                      "(include a header by its folder's name, \"sound/kit_table.h\", from a library that links "
                      "that folder):\n${climbing}")
endif()
