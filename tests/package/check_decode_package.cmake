# libmireldecode as an outside project sees it after installation: found
# through find_package(mirel) as mirel::decode and through pkg-config's
# mireldecode, each program built without warnings and fingerprinting a
# file. The library holds decoding only: it needs neither the catalog, nor
# libpng, nor the HTTP library, and exports only its public interface.
#
# Inputs: MIREL_BINARY_DIR, CONSUMER_SOURCE_DIR, WORK_DIR, CXX, CXX_FLAGS,
# GENERATOR, AUDIO, READELF.

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  message(STATUS "${what}: ok")
  set(STEP_OUTPUT "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run_step("install" ${CMAKE_COMMAND} --install ${MIREL_BINARY_DIR} --prefix ${prefix})

file(GLOB_RECURSE libraries ${prefix}/*/libmireldecode.so)
list(LENGTH libraries library_count)
if(NOT library_count EQUAL 1)
  message(FATAL_ERROR "expected one installed libmireldecode.so, found: ${libraries}")
endif()
get_filename_component(libdir ${libraries} DIRECTORY)
file(GLOB headers RELATIVE ${prefix}/include/mirel/decode ${prefix}/include/mirel/decode/*.h)
if(NOT headers)
  message(FATAL_ERROR "libmireldecode's headers are not installed")
endif()

run_step("read the library's dependencies" ${READELF} -d ${libraries})
foreach(unwanted mirelcatalog png httplib sqlite)
  if(STEP_OUTPUT MATCHES "NEEDED[^\n]*lib${unwanted}")
    message(FATAL_ERROR "libmireldecode needs lib${unwanted}:\n${STEP_OUTPUT}")
  endif()
endforeach()

set(cmake_build ${WORK_DIR}/cmake-consumer)
run_step("configure consumer with find_package"
  ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${cmake_build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run_step("build consumer with find_package" ${CMAKE_COMMAND} --build ${cmake_build})
run_step("run consumer built with find_package"
  ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${cmake_build}/decode_app ${AUDIO})

find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run_step("pkg-config" ${PKG_CONFIG} --cflags --libs mireldecode)
string(STRIP "${STEP_OUTPUT}" pkg_flags)
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS}")
set(pkg_app ${WORK_DIR}/pkg-config-app)
run_step("build consumer with pkg-config"
  ${CXX} -std=c++17 -Wall -Wextra -Werror ${extra_flags}
    ${CONSUMER_SOURCE_DIR}/main.cpp -o ${pkg_app} ${pkg_flags})
run_step("run consumer built with pkg-config"
  ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${pkg_app} ${AUDIO})
