# The Lua 5.3 core, compiled as C++ from the distribution's source package
# (fetched by tools/setup.sh into .deps/lua5.3) so that a script error unwinds
# C++ frames. Floats convert to integers by flooring (LUA_FLOORN2I).
set(MIRT_LUA_DIR "${CMAKE_SOURCE_DIR}/.deps/lua5.3" CACHE PATH "Source of the Lua 5.3 core")
set(MIRT_LUA_SRC "${MIRT_LUA_DIR}/src")
if(NOT EXISTS "${MIRT_LUA_SRC}/lapi.c")
  message(FATAL_ERROR "The Lua core's source is missing at ${MIRT_LUA_SRC}: run tools/setup.sh")
endif()

set(MIRT_LUA_CORE_FILES
  lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes
  lparser lstate lstring ltable ltm lundump lvm lzio
  lauxlib lbaselib lbitlib lcorolib ldblib liolib lmathlib loslib lstrlib
  ltablib lutf8lib loadlib linit)

set(MIRT_LUA_SOURCES "")
foreach(f IN LISTS MIRT_LUA_CORE_FILES)
  list(APPEND MIRT_LUA_SOURCES "${MIRT_LUA_SRC}/${f}.c")
endforeach()
set_source_files_properties(${MIRT_LUA_SOURCES} PROPERTIES LANGUAGE CXX)

# The distribution's luaconf.h includes a header its own build generates.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch OUTPUT_VARIABLE MIRT_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE "${CMAKE_BINARY_DIR}/lua-generated/lua5.3-deb-multiarch.h"
  "#define DEB_HOST_MULTIARCH \"${MIRT_MULTIARCH}\"\n")

add_library(mirt_lua OBJECT ${MIRT_LUA_SOURCES})
target_include_directories(mirt_lua PUBLIC "${MIRT_LUA_SRC}" "${CMAKE_BINARY_DIR}/lua-generated")
target_compile_definitions(mirt_lua PUBLIC LUA_COMPAT_5_2 LUA_USE_LINUX LUA_FLOORN2I=1)
# Not our code: its warnings are not ours to mend.
target_compile_options(mirt_lua PRIVATE -w)
