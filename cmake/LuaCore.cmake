# The Lua 5.3 core, compiled as C++ from the distribution's source package
# (fetched by tools/setup.sh into .deps/lua5.3) so that a script error unwinds
# C++ frames. Floats convert to integers by flooring (LUA_FLOORN2I).
#
# The engine's changes to the core are our own files in lua/, built into the
# same target: the lexer's token filter and the table module's additions wrap
# the core's llex.c and ltable.c, the interpreter loop (lvm.c) calls native
# iterators directly, the collector (lgc.c) frees through the allocator
# straight, the call machinery (ldo.c) has a leaner protected call beside
# it, the coroutine library is built beside the yield jump
# (lua/luaUser.h), and the engine's binary-chunk loader and
# writer replace lundump.c and ldump.c.
set(MIRT_LUA_DIR "${CMAKE_SOURCE_DIR}/.deps/lua5.3" CACHE PATH "Source of the Lua 5.3 core")
set(MIRT_LUA_SRC "${MIRT_LUA_DIR}/src")
if(NOT EXISTS "${MIRT_LUA_SRC}/lapi.c")
  message(FATAL_ERROR "The Lua core's source is missing at ${MIRT_LUA_SRC}: run tools/setup.sh")
endif()

set(MIRT_LUA_CORE_FILES
  lapi lcode lctype ldebug lfunc lmem lobject lopcodes
  lparser lstate lstring ltm lzio
  lauxlib lbaselib lbitlib ldblib liolib lmathlib loslib lstrlib
  ltablib lutf8lib loadlib linit)

set(MIRT_LUA_SOURCES "")
foreach(f IN LISTS MIRT_LUA_CORE_FILES)
  list(APPEND MIRT_LUA_SOURCES "${MIRT_LUA_SRC}/${f}.c")
endforeach()
set_source_files_properties(${MIRT_LUA_SOURCES} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS -w)

# Ours: the first six include a core source file, whose warnings are not ours.
set(MIRT_LUA_ENGINE_SOURCES
  ${CMAKE_SOURCE_DIR}/lua/luaDo.cpp
  ${CMAKE_SOURCE_DIR}/lua/luaLex.cpp
  ${CMAKE_SOURCE_DIR}/lua/luaTable.cpp
  ${CMAKE_SOURCE_DIR}/lua/luaVm.cpp
  ${CMAKE_SOURCE_DIR}/lua/luaGc.cpp
  ${CMAKE_SOURCE_DIR}/lua/luaCoroutine.cpp
  ${CMAKE_SOURCE_DIR}/lua/luaUndump.cpp
  ${CMAKE_SOURCE_DIR}/lua/luaDump.cpp
  ${CMAKE_SOURCE_DIR}/lua/luaThread.cpp
  ${CMAKE_SOURCE_DIR}/lua/luaCore.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/lua/luaDo.cpp ${CMAKE_SOURCE_DIR}/lua/luaLex.cpp ${CMAKE_SOURCE_DIR}/lua/luaTable.cpp
  ${CMAKE_SOURCE_DIR}/lua/luaVm.cpp ${CMAKE_SOURCE_DIR}/lua/luaGc.cpp
  ${CMAKE_SOURCE_DIR}/lua/luaCoroutine.cpp PROPERTIES COMPILE_OPTIONS -w)

# The distribution's luaconf.h includes a header its own build generates.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch OUTPUT_VARIABLE MIRT_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE "${CMAKE_BINARY_DIR}/lua-generated/lua5.3-deb-multiarch.h"
  "#define DEB_HOST_MULTIARCH \"${MIRT_MULTIARCH}\"\n")

add_library(mirt_lua OBJECT ${MIRT_LUA_SOURCES} ${MIRT_LUA_ENGINE_SOURCES})
target_include_directories(mirt_lua PUBLIC "${MIRT_LUA_SRC}" "${CMAKE_BINARY_DIR}/lua-generated" "${CMAKE_SOURCE_DIR}")
# LUA_USER_H is read by lua.h right after luaconf.h: the engine's settings
# that luaconf.h fixes (the extra space in front of every thread).
target_compile_definitions(mirt_lua PUBLIC LUA_COMPAT_5_2 LUA_USE_LINUX LUA_FLOORN2I=1
  "LUA_USER_H=\"lua/luaUser.h\"")
target_compile_options(mirt_lua PRIVATE -Wall -Wextra)

# LPeg and LuaFileSystem, Debian's static builds; they call the core through
# its C interface, which this C++ build exports with C linkage.
find_library(MIRT_LPEG_LIB NAMES liblua5.3-lpeg.a REQUIRED)
find_library(MIRT_LFS_LIB NAMES liblua5.3-filesystem.a REQUIRED)

# The stand-alone interpreter on the same core: a test tool that runs Lua's
# own kind of test scripts with the engine's core changes in place.
add_executable(mirt_lua_interp "${MIRT_LUA_SRC}/lua.c" $<TARGET_OBJECTS:mirt_lua>)
set_source_files_properties("${MIRT_LUA_SRC}/lua.c" PROPERTIES LANGUAGE CXX COMPILE_OPTIONS -w)
target_include_directories(mirt_lua_interp PRIVATE "${MIRT_LUA_SRC}" "${CMAKE_BINARY_DIR}/lua-generated" "${CMAKE_SOURCE_DIR}")
target_compile_definitions(mirt_lua_interp PRIVATE LUA_COMPAT_5_2 LUA_USE_LINUX LUA_FLOORN2I=1 MIRT_LUA_PLAIN_PROMPT
  "LUA_USER_H=\"lua/luaUser.h\"")
target_link_libraries(mirt_lua_interp PRIVATE m ${CMAKE_DL_LIBS})
# A process per script run: with the C++ runtime linked in, a start binds
# none of its symbols at load time (about a million instructions of the
# dynamic loader, more than the state's own set-up). Sanitizer builds keep
# the shared runtime their own runtime expects.
if(NOT MIRT_SANITIZED)
  target_link_options(mirt_lua_interp PRIVATE -static-libstdc++ -static-libgcc)
endif()
