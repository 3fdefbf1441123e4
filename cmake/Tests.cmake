# Unit tests (GoogleTest) and Lua's own kind of test scripts.
find_package(GTest REQUIRED)

# What the tests need built: the test binaries and the programs they run. The
# sanitizer pass builds only this (./go).
add_custom_target(mirt_test_programs)

# mirt_add_gtest(<target>): a GoogleTest binary whose cases ctest runs. They
# are registered each time ctest starts (cmake/TestGroups.cmake): in a few
# processes by default, one case per test when ctest selects tests by name.
# Suites whose name ends in "Slow" carry the label "slow", which the default
# test run leaves out.
#
# A case runs beside the others, in any order and more than once. A case that
# needs a process of its own (it ends the process, or changes or checks the
# state a process starts with) runs that part as a death test: the binary's
# main (tests/testMain.cpp) starts death tests as fresh processes.
function(mirt_add_gtest target)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT
    "include([==[${CMAKE_SOURCE_DIR}/cmake/TestGroups.cmake]==])\n\
mirt_register_gtest([==[$<TARGET_FILE:${target}>]==] [==[${target}]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  add_dependencies(mirt_test_programs ${target})
endfunction()

# The test sources compile a few at a time (cmake/Unity.cmake). Half a
# unit's cost is the engine and GoogleTest headers it parses, so fewer, larger
# units build the tests about a quarter faster; the sanitizer build feels it
# most.
set(MIRT_TEST_UNITY_GROUPS 14 CACHE STRING "Number of unity units the test sources compile in (0: none)")

file(GLOB_RECURSE MIRT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
# The GPU tests on a real driver are a binary of their own (below).
set(MIRT_GPU_TEST_DIR ${CMAKE_SOURCE_DIR}/tests/platform/d3d12/vk)
list(FILTER MIRT_TEST_SOURCES EXCLUDE REGEX "^${MIRT_GPU_TEST_DIR}/")
# Test code is compiled for debugging at line-table level: the engine it
# tests keeps its own flags, and the test units, most of a cold build, take
# about 40 % of the time they take optimised.
set(MIRT_TEST_CODE_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-Og;-g1>")
add_executable(mirt_tests EXCLUDE_FROM_ALL ${MIRT_TEST_SOURCES})
target_compile_options(mirt_tests PRIVATE ${MIRT_TEST_CODE_OPTIONS})
mirt_link_engine(mirt_tests)
mirt_unity_groups(mirt_tests tests ${MIRT_TEST_UNITY_GROUPS} ${MIRT_TEST_SOURCES})
target_include_directories(mirt_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(mirt_tests PRIVATE GTest::gtest GTest::gmock)
# The sound tests encode their Opus fixtures at test time.
pkg_check_modules(OPUSENC REQUIRED libopusenc)
target_link_libraries(mirt_tests PRIVATE ${OPUSENC_LINK_LIBRARIES})
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/MOR/sound/soundOpusFixture.cpp TARGET_DIRECTORY mirt_tests
  PROPERTIES INCLUDE_DIRECTORIES "${OPUSENC_INCLUDE_DIRS}" SKIP_UNITY_BUILD_INCLUSION ON)
mirt_add_gtest(mirt_tests)

# Lua's own kind of test scripts, run by the stand-alone interpreter on the
# engine's core.
file(GLOB MIRT_LUA_SCRIPT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/lua/scripts/*.lua)
foreach(script IN LISTS MIRT_LUA_SCRIPT_TESTS)
  get_filename_component(name "${script}" NAME_WE)
  add_test(NAME "LuaScript.${name}" COMMAND mirt_lua_interp "${script}")
endforeach()
add_dependencies(mirt_test_programs mirt_lua_interp)

# Includes run down the layers only (cmake/CheckLayers.cmake).
add_test(NAME Layers.OneWay COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)

# The start-up tests run the executable itself, and tests that read files of
# the source tree find it wherever they run. The paths sit in one generated
# header rather than on every command line, so that only the files that use
# them differ between checkouts of the tree for the compiler cache.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/paths/mirtPaths.h CONTENT
  "#pragma once\n#define MIRT_EXECUTABLE \"$<TARGET_FILE:mirt>\"\n#define MIRT_SOURCE_ROOT \"${CMAKE_SOURCE_DIR}\"\n")
target_include_directories(mirt_tests PRIVATE ${CMAKE_BINARY_DIR}/generated/paths)
# The clip tool's test runs it from beside the test binary; the engine runs
# of the default content need what running it needs.
add_dependencies(mirt_tests mirt_run mirt_clip)

# The GPU tests on Mesa's processor driver (label "gpu-sw"): one binary, each
# of whose processes makes one device. They run under the Vulkan validation
# layer, whose synchronisation checks find the missing barriers that the
# processor driver, running work in order, forgives. The sanitizer build
# builds leave them out unless asked (the test command runs them in the
# release pass).
if(MIRT_SANITIZE OR MIRT_TSAN)
  set(MIRT_GPU_TESTS_DEFAULT OFF)
else()
  set(MIRT_GPU_TESTS_DEFAULT ON)
endif()
option(MIRT_GPU_TESTS "Build and run the GPU tests on Mesa's processor driver" ${MIRT_GPU_TESTS_DEFAULT})
file(GLOB MIRT_LAVAPIPE_ICD /usr/share/vulkan/icd.d/lvp_icd.*.json)
if(MIRT_LAVAPIPE_ICD)
  list(GET MIRT_LAVAPIPE_ICD 0 MIRT_LAVAPIPE_ICD)
endif()
if(MIRT_LAVAPIPE_ICD AND MIRT_GPU_TESTS)
  file(GLOB MIRT_GPU_TEST_SOURCES CONFIGURE_DEPENDS ${MIRT_GPU_TEST_DIR}/*.cpp)
  add_executable(mirt_gpu_tests EXCLUDE_FROM_ALL ${MIRT_GPU_TEST_SOURCES})
  target_compile_options(mirt_gpu_tests PRIVATE ${MIRT_TEST_CODE_OPTIONS})
  mirt_link_engine(mirt_gpu_tests)
  mirt_unity_groups(mirt_gpu_tests gpu 6 ${MIRT_GPU_TEST_SOURCES})
  target_include_directories(mirt_gpu_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(mirt_gpu_tests PRIVATE GTest::gtest GTest::gmock)
  target_compile_definitions(mirt_gpu_tests PRIVATE "MIRT_LAVAPIPE_ICD=\"${MIRT_LAVAPIPE_ICD}\"")
  target_compile_definitions(mirt_gpu_tests PRIVATE "MIRT_GPU_TEST_DIR=\"${MIRT_GPU_TEST_DIR}\"")
  target_include_directories(mirt_gpu_tests PRIVATE ${CMAKE_BINARY_DIR}/generated/paths)
  # The rain and particle tests draw with the generated streak and flame images
  # of the build folder, the content's run with everything the build writes
  # beside the engine.
  target_compile_definitions(mirt_gpu_tests PRIVATE "MIRT_BINARY_DIR=\"${CMAKE_BINARY_DIR}\"")
  add_dependencies(mirt_gpu_tests mirt_run)
  add_dependencies(mirt_test_programs mirt_gpu_tests)
  set(gpu_env "LSAN_OPTIONS=suppressions=${MIRT_GPU_TEST_DIR}/lavapipe.supp:print_suppressions=0;MIRT_VK_VALIDATION=1")
  # The run is split into a few processes (GoogleTest's shards), each
  # writing its cases' results (JUnit XML) to test-results/mirt_gpu_tests/.
  set(MIRT_GPU_TEST_SHARDS 8)
  set(results ${CMAKE_BINARY_DIR}/test-results/mirt_gpu_tests)
  math(EXPR last "${MIRT_GPU_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    math(EXPR number "${shard} + 1")
    set(shard_env "GTEST_TOTAL_SHARDS=${MIRT_GPU_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
    set(test "gpu-sw[${number}/${MIRT_GPU_TEST_SHARDS}]")
    add_test(NAME "${test}" COMMAND mirt_gpu_tests --gtest_brief=1 --gtest_filter=-*Slow.*
      "--gtest_output=xml:${results}/shard-${number}-of-${MIRT_GPU_TEST_SHARDS}.xml")
    set_tests_properties("${test}" PROPERTIES LABELS gpu-sw ENVIRONMENT "${gpu_env};${shard_env}" TIMEOUT 1500)
  endforeach()
  # Presenting to a window of a virtual display (Xvfb): slow, left out by default.
  add_test(NAME gpu-sw.window COMMAND mirt_gpu_tests --gtest_brief=1 --gtest_filter=*Slow.*)
  set_tests_properties(gpu-sw.window PROPERTIES LABELS slow ENVIRONMENT "${gpu_env}"
    TIMEOUT 300)
endif()
