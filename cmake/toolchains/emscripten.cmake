# WebAssembly with Debian's emscripten: Emscripten's own platform file, with
# node as the runner of what the build makes (tests, mirel.js). Node 20's
# fetch takes the wasm file for a URL in the 3.1 glue, so node runs with
# fetch off. Debian's emcc finds its JavaScript helpers on NODE_PATH
# (/usr/share/nodejs): the links below get it.
#
#   cmake -S . -B build/wasm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/emscripten.cmake \
#         -DMIREL_BASE_ONLY=ON -DMIREL_GTEST_SOURCE_DIR=/usr/src/googletest
if(DEFINED ENV{EMSCRIPTEN_ROOT})
  set(MIREL_EMSCRIPTEN_ROOT $ENV{EMSCRIPTEN_ROOT})
else()
  set(MIREL_EMSCRIPTEN_ROOT /usr/share/emscripten)
endif()
include(${MIREL_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

find_program(MIREL_NODE node REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MIREL_NODE} --no-experimental-fetch)

# Debian's emcc runs its JavaScript optimiser with node, which finds the
# packaged acorn only on NODE_PATH: every link gets it.
if(EXISTS /usr/share/nodejs/acorn)
  set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
endif()
