# cmake -DROOT=<source tree> -P CheckLayers.cmake
#
# Includes run down the layers only: platform < MOR < VEX < BT < game < app.
# Fails on an include of a higher layer's header unless cmake/upward-includes.txt
# lists it ("<file> <header>", with the reason in a comment above it), and
# names the listed includes that are gone, so that the list only shrinks.
set(layers platform MOR VEX BT game app)
set(list_file ${ROOT}/cmake/upward-includes.txt)
file(STRINGS ${list_file} allowed REGEX "^[^#]")
list(TRANSFORM allowed STRIP)

set(found)
set(unlisted)
foreach(layer IN LISTS layers)
  list(FIND layers ${layer} rank)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"(platform|MOR|VEX|BT|game|app)/")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${include}")
      string(REGEX REPLACE "/.*$" "" target "${header}")
      list(FIND layers ${target} target_rank)
      if(target_rank GREATER rank)
        list(APPEND found "${file} ${header}")
        list(FIND allowed "${file} ${header}" at)
        if(at EQUAL -1)
          list(APPEND unlisted "${file} ${header}")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(entry IN LISTS allowed)
  list(FIND found "${entry}" at)
  if(at EQUAL -1)
    message(STATUS "gone, remove it from cmake/upward-includes.txt: ${entry}")
  endif()
endforeach()
if(unlisted)
  list(JOIN unlisted "\n  " text)
  message(FATAL_ERROR "includes of a higher layer (platform < MOR < VEX < BT < game < app):\n  ${text}")
endif()
