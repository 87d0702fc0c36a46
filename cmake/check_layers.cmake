# Fails the build when a file of one layer includes a header of a layer it
# may not use: lower layers never include higher ones, and sideways only
# where the build links them. Run by the build for each layer's directory:
#   cmake -DLAYER=name -DDIR=dir -DSEES=dir,... -DSTAMP=file -P check_layers.cmake
# SEES lists the directories whose headers the layer may include (its own
# and those of every layer it links); tests beside the code may also
# include the shared test support.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "," ";" SEES "${SEES}")
file(GLOB files "${DIR}/*.h" "${DIR}/*.cc")
list(SORT files)
set(faults "")
foreach(file IN LISTS files)
  file(READ "${file}" content)
  # One list element per line: characters that a CMake list reads as
  # separators or brackets are put out of the way first.
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "[" "<bracket>" content "${content}")
  string(REPLACE "]" "<bracket>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(([^\"/]+)/[^\"]*)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    set(dir "${CMAKE_MATCH_2}")
    if(dir IN_LIST SEES OR (dir STREQUAL "support" AND file MATCHES "_test\\.cc$"))
      continue()
    endif()
    string(REPLACE ";" ", " allowed "${SEES}")
    string(APPEND faults "  ${file}:${number}: \"${header}\" is not for the ${LAYER} layer, which may include from ${allowed} only\n")
  endforeach()
endforeach()
if(faults)
  # Indented lines are shown as they are, not wrapped.
  message(FATAL_ERROR "Layering broken:\n${faults}")
endif()
file(WRITE "${STAMP}" "")
