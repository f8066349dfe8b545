# The front ends' parts include one another only along the edges of
# docs/design.md: decoding never the catalog's results or the service, the
# service never the command line, nothing the library's sources. A new edge
# is a decision of design: it is made here and in docs/design.md together.
#
# Inputs: TOOLS_DIR.

cmake_minimum_required(VERSION 3.25)

set(allowed_common "")
set(allowed_decode "common")
set(allowed_results "common")
set(allowed_serve "common;decode;results")
set(allowed_image "common")
set(allowed_output "common;decode;results")
set(allowed_cli "common;decode;image;output;results;serve")

set(offenders "")
foreach(part common decode results serve image output cli)
  file(GLOB sources ${TOOLS_DIR}/${part}/*.h ${TOOLS_DIR}/${part}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "no sources in ${TOOLS_DIR}/${part}")
  endif()
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      if(line MATCHES "\\.\\./\\.\\./|\"src/")
        list(APPEND offenders "${source}: ${line} (the library's sources)")
      elseif(line MATCHES "^#include \"\\.\\./([a-z]+)/")
        if(NOT CMAKE_MATCH_1 IN_LIST allowed_${part})
          string(JOIN ", " shown ${allowed_${part}})
          list(APPEND offenders "${source}: ${line} (${part} may include: ${shown})")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(offenders)
  string(REPLACE ";" "\n  " offenders "${offenders}")
  message(FATAL_ERROR "includes outside the front ends' edges:\n  ${offenders}")
endif()
message(STATUS "every include of tools/ follows the edges")
