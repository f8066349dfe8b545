# Installs the built libraries into a fresh prefix and builds a small outside
# project against them twice: through find_package(mirel) and through
# pkg-config. Both programs must build without warnings and run. The README's
# library example is built the same way and must write its hash file.
#
# Inputs: MIREL_BINARY_DIR, CONSUMER_SOURCE_DIR, WORK_DIR, CXX, CXX_FLAGS,
# GENERATOR, README.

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

file(GLOB_RECURSE libraries ${prefix}/*/libmirelbase.so)
list(LENGTH libraries library_count)
if(NOT library_count EQUAL 1)
  message(FATAL_ERROR "expected one installed libmirelbase.so, found: ${libraries}")
endif()
get_filename_component(libdir ${libraries} DIRECTORY)

# find_package(mirel) + target_link_libraries(app mirel::mirelbase mirel::catalog)
set(cmake_build ${WORK_DIR}/cmake-consumer)
run_step("configure consumer with find_package"
  ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${cmake_build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run_step("build consumer with find_package" ${CMAKE_COMMAND} --build ${cmake_build})
run_step("run consumer built with find_package"
  ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${cmake_build}/app ${WORK_DIR}/cmake.mcat)

# pkg-config --cflags --libs mirelcatalog (which brings mirelbase)
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run_step("pkg-config" ${PKG_CONFIG} --cflags --libs mirelcatalog)
string(STRIP "${STEP_OUTPUT}" pkg_flags)
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS}")
set(pkg_app ${WORK_DIR}/pkg-config-app)
run_step("build consumer with pkg-config"
  ${CXX} -std=c++17 -Wall -Wextra -Werror ${extra_flags}
    ${CONSUMER_SOURCE_DIR}/main.cpp -o ${pkg_app} ${pkg_flags})
run_step("run consumer built with pkg-config"
  ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${pkg_app} ${WORK_DIR}/pkg.mcat)

# The first C++ block of the README: 10 s of silence saved as clip.mra1, a
# 68-byte header and 160 blocks of 8 bytes.
file(READ ${README} readme)
string(FIND "${readme}" "```cpp\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "no C++ example in ${README}")
endif()
math(EXPR start "${start} + 7")
string(SUBSTRING "${readme}" ${start} -1 example)
string(FIND "${example}" "```" end)
string(SUBSTRING "${example}" 0 ${end} example)
file(WRITE ${WORK_DIR}/readme_example.cpp "${example}")
set(example_app ${WORK_DIR}/readme-example)
run_step("build the README example with pkg-config"
  ${CXX} -std=c++17 -Wall -Wextra -Werror ${extra_flags}
    ${WORK_DIR}/readme_example.cpp -o ${example_app} ${pkg_flags})
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${example_app}
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result)
file(SIZE ${WORK_DIR}/clip.mra1 size)
if(NOT result EQUAL 0 OR NOT size EQUAL 1348)
  message(FATAL_ERROR "the README example answered ${result} and wrote ${size} bytes, not 1348")
endif()
message(STATUS "run the README example: ok")
