# libFuzzer targets: every fuzz/*Fuzz.cpp, one per reader of outside input.
# They build in a tree of their own (build/fuzz, clang with ASan and UBSan,
# made by tools/fuzz); the ordinary build registers one test per target,
# labelled "fuzz" and left out of the default run, that builds it and runs it
# for 30 seconds from the valid files it makes:
#   cd build/release && ctest -L fuzz --output-on-failure
# The tests run one at a time: they share the fuzz build tree.
file(GLOB MIRT_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*Fuzz.cpp)
if(MIRT_FUZZ)
  # The sources only g++ compiles, as plain objects (no instrumentation).
  set(MIRT_GCC_OBJECTS)
  foreach(source IN LISTS MIRT_GCC_ONLY_SOURCES)
    get_filename_component(name "${source}" NAME_WE)
    set(object ${CMAKE_BINARY_DIR}/gcc/${name}.o)
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gcc
      COMMAND g++ -std=c++20 -O2 -I${CMAKE_SOURCE_DIR} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source} DEPFILE ${object}.d)
    list(APPEND MIRT_GCC_OBJECTS ${object})
  endforeach()
endif()
foreach(source IN LISTS MIRT_FUZZ_SOURCES)
  get_filename_component(name "${source}" NAME_WE)
  if(MIRT_FUZZ)
    add_executable(${name} EXCLUDE_FROM_ALL ${source} ${MIRT_GCC_OBJECTS})
    mirt_link_engine(${name})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_test(NAME "fuzz.${name}" COMMAND ${CMAKE_SOURCE_DIR}/tools/fuzz ${name} 30)
    set_tests_properties("fuzz.${name}" PROPERTIES LABELS fuzz TIMEOUT 1800 RUN_SERIAL ON)
  endif()
endforeach()
