# Installs the built libraries into a fresh prefix and builds a small outside
# project against them twice: through find_package(mirel) and through
# pkg-config. Both programs must build without warnings and run.
#
# Inputs: MIREL_BINARY_DIR, CONSUMER_SOURCE_DIR, WORK_DIR, CXX, CXX_FLAGS,
# GENERATOR.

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
