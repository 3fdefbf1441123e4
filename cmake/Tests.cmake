# Unit tests (GoogleTest), one binary, each test registered with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE MIRT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
add_executable(mirt_tests ${MIRT_TEST_SOURCES})
mirt_link_engine(mirt_tests)
target_include_directories(mirt_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(mirt_tests PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
# Suites whose name ends in "Slow" carry the label "slow", which the default
# test run leaves out.
gtest_discover_tests(mirt_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-*Slow.*"
  PROPERTIES ENVIRONMENT "MIRT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
gtest_discover_tests(mirt_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "*Slow.*"
  PROPERTIES ENVIRONMENT "MIRT_SOURCE_DIR=${CMAKE_SOURCE_DIR}" LABELS slow)

# Lua's own kind of test scripts, run by the stand-alone interpreter on the
# engine's core.
file(GLOB MIRT_LUA_SCRIPT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/lua/scripts/*.lua)
foreach(script IN LISTS MIRT_LUA_SCRIPT_TESTS)
  get_filename_component(name "${script}" NAME_WE)
  add_test(NAME "LuaScript.${name}" COMMAND mirt_lua_interp "${script}")
endforeach()

# The start-up tests run the executable itself.
target_compile_definitions(mirt_tests PRIVATE "MIRT_EXECUTABLE=\"$<TARGET_FILE:mirt>\"")
# Tests that run the executable on the default content find the source tree.
target_compile_definitions(mirt_tests PRIVATE "MIRT_SOURCE_ROOT=\"${CMAKE_SOURCE_DIR}\"")
add_dependencies(mirt_tests mirt)
