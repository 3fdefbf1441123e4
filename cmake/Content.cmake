# The default content: the assets its tool generates into the build folder,
# and mirt_run, which builds only what running the content needs (the
# engine, its script pack and every generated asset), no test or benchmark.
file(GLOB MIRT_CONTENT_TOOL_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/content/*.h)
add_executable(mirt_content ${CMAKE_SOURCE_DIR}/tools/mirtContent.cpp)
mirt_link_engine(mirt_content)
set(MIRT_CONTENT_STAMP ${CMAKE_BINARY_DIR}/generated/mirt_content.stamp)
add_custom_command(OUTPUT ${MIRT_CONTENT_STAMP}
  COMMAND mirt_content ${CMAKE_BINARY_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${MIRT_CONTENT_STAMP}
  DEPENDS mirt_content ${MIRT_CONTENT_TOOL_HEADERS}
  COMMENT "Writing the default content's maps, meshes, clips, textures and sounds"
  VERBATIM)
add_custom_target(mirt_content_files ALL DEPENDS ${MIRT_CONTENT_STAMP})

add_custom_target(mirt_run)
add_dependencies(mirt_run mirt mirt_script_pack mirt_content_files mirt_system_textures_files
  mirt_rain_streaks_files mirt_system_meshes_files)
