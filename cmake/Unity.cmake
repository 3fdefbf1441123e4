# mirt_unity_groups(<target> <prefix> <count> <sources...>): the sources
# compile <count> units at a time, most of a unit's cost being the same
# headers. Each file's unit comes from a hash of its file name, so adding,
# removing or moving a file never moves another: a name clash between two
# files' file-scope names shows in the build of whoever adds the second one.
# A file that cannot share a unit sets SKIP_UNITY_BUILD_INCLUSION; a file
# with compile options or definitions of its own compiles alone (CMake keeps
# such files out of unity units). A count below 1 compiles every file alone.
function(mirt_unity_groups target prefix count)
  if(count LESS 1)
    return()
  endif()
  foreach(source IN LISTS ARGN)
    get_filename_component(name "${source}" NAME)
    string(MD5 hash "${name}")
    string(SUBSTRING "${hash}" 0 6 hash)
    math(EXPR group "0x${hash} % ${count}")
    set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
      PROPERTIES UNITY_GROUP "${prefix}${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # g++ warns of a class that holds a type of its file's anonymous namespace
  # once the file is included in a unit; compiled alone, it is no fault.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
