# The engine's code. Modules register themselves from static initialisers, so
# the code is linked as object files: a static library would drop every object
# that nothing references, and its registrations with it.
file(GLOB_RECURSE MIRT_ENGINE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/MOR/*.cpp
  ${CMAKE_SOURCE_DIR}/VEX/*.cpp
  ${CMAKE_SOURCE_DIR}/BT/*.cpp
  ${CMAKE_SOURCE_DIR}/game/*.cpp
  ${CMAKE_SOURCE_DIR}/app/*.cpp
  ${CMAKE_SOURCE_DIR}/platform/*.cpp)
list(FILTER MIRT_ENGINE_SOURCES EXCLUDE REGEX "/app/main\\.cpp$")
# g++ folds the math functions in constant expressions and clang does not:
# the fuzz build (clang) compiles these with g++ instead (cmake/Fuzz.cmake).
set(MIRT_GCC_ONLY_SOURCES ${CMAKE_SOURCE_DIR}/MOR/math/crTrig.cpp)
if(MIRT_FUZZ)
  list(REMOVE_ITEM MIRT_ENGINE_SOURCES ${MIRT_GCC_ONLY_SOURCES})
endif()

# Page-compressed blocks call the LZ4 and Zstandard libraries.
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# The XML reader runs on Expat.
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
# The window layer runs on SDL2 when a display is present.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
# The desktop's settings are asked over the session bus (libdbus); its
# headers are for that one file.
pkg_check_modules(DBUS REQUIRED dbus-1)
# Sony pads are read as raw HID through hidapi's hidraw back end (its header
# is included by its folder: no include path for every unit).
find_library(HIDAPI_LIBRARY hidapi-hidraw REQUIRED)
# Image files are decoded by stb_image; DXT blocks are made by libsquish.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
# EXR files are written by tinyexr.
find_package(tinyexr REQUIRED)
# (Debian's libsquish.pc names an include folder that does not exist, which
# an imported target refuses: the library and header are found directly.)
find_library(SQUISH_LIBRARY squish REQUIRED)
find_path(SQUISH_INCLUDE_DIR squish.h REQUIRED)
# The crypto layer runs on Mbed TLS (Debian ships no pkg-config file for it).
find_path(MBEDTLS_INCLUDE_DIR mbedtls/cipher.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
find_library(MBEDX509_LIBRARY mbedx509 REQUIRED)
# The socket completion layer runs on the kernel's completion ring where the
# system allows it (liburing), else on epoll.
pkg_check_modules(URING REQUIRED IMPORTED_TARGET liburing)
# Opus sound files are decoded by opusfile (over libopus and libogg); its
# headers are for that one file.
pkg_check_modules(OPUSFILE REQUIRED opusfile)
# The audio output layer runs on FAudio (which plays through SDL2's audio
# drivers); its headers are for that one file.
pkg_check_modules(FAUDIO REQUIRED FAudio)
# Video playback decodes VP8 frames with libvpx.
pkg_check_modules(VPX REQUIRED IMPORTED_TARGET vpx)
# The HTTP layer runs on libcurl.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# The shader compiler layer: HLSL to SPIR-V through shaderc and glslang, whose
# Debian shared library is under-linked, so the static archives are named one
# by one; reflection through the SPIRV-Cross C API.
pkg_check_modules(SPIRV_CROSS REQUIRED IMPORTED_TARGET spirv-cross-c-shared)
set(MIRT_SHADERC_LIBS shaderc_combined glslang SPIRV HLSL MachineIndependent OSDependent OGLCompiler GenericCodeGen
  glslang-default-resource-limits SPIRV-Tools-opt SPIRV-Tools)
# The Vulkan back end of the GPU device layer.
pkg_check_modules(VULKAN REQUIRED IMPORTED_TARGET vulkan)
# The script JSON functions read and write through RapidJSON (header-only).
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h REQUIRED)
if(MIRT_SANITIZED AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/VEX/serial/luaJSON.cpp PROPERTIES
    COMPILE_OPTIONS -fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/cmake/rapidjsonSanitize.txt)
endif()

# The grid kernels, the surface hashes and the scripts' float rotations repeat
# exactly only in their stated order of operations: no fused multiply-adds
# (and no fast-math anywhere).
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/VEX/entities/geEntitySurfaceHash.cpp
  ${CMAKE_SOURCE_DIR}/MOR/grids/crComputeGrid.cpp
  ${CMAKE_SOURCE_DIR}/MOR/grids/crGridProcess.cpp
  ${CMAKE_SOURCE_DIR}/MOR/grids/crGridNoise.cpp
  ${CMAKE_SOURCE_DIR}/VEX/grids/luaComputeGridArith.cpp
  ${CMAKE_SOURCE_DIR}/VEX/grids/luaComputeGridMap.cpp
  ${CMAKE_SOURCE_DIR}/VEX/grids/luaComputeGridStats.cpp
  ${CMAKE_SOURCE_DIR}/VEX/grids/luaComputeGridDraw.cpp
  ${CMAKE_SOURCE_DIR}/VEX/grids/luaComputeGridNeighbour.cpp
  ${CMAKE_SOURCE_DIR}/VEX/grids/luaComputeGridResample.cpp
  ${CMAKE_SOURCE_DIR}/VEX/grids/luaComputeGridDistance.cpp
  ${CMAKE_SOURCE_DIR}/VEX/grids/luaComputeGridImage.cpp
  ${CMAKE_SOURCE_DIR}/VEX/values/luaPointRotate.cpp
  ${CMAKE_SOURCE_DIR}/VEX/values/luaPointTransform.cpp
  ${CMAKE_SOURCE_DIR}/VEX/values/luaQuaternion.cpp
  ${CMAKE_SOURCE_DIR}/BT/resources/reAnimIKLookAt.cpp
  ${CMAKE_SOURCE_DIR}/BT/resources/reAnimIKLimbAdjust.cpp
  ${CMAKE_SOURCE_DIR}/VEX/values/luaBezierSpline.cpp
  ${CMAKE_SOURCE_DIR}/MOR/math/crQuat.cpp
  ${CMAKE_SOURCE_DIR}/MOR/math/crSpline.cpp
  PROPERTIES COMPILE_OPTIONS -ffp-contract=off)

# The compute-grid cell kernels are loops written for the vectoriser, which
# -O3 turns on; contraction stays off so that they keep the scalar results.
set_source_files_properties(${CMAKE_SOURCE_DIR}/VEX/grids/luaGridKernels.cpp PROPERTIES
  COMPILE_OPTIONS "-O3;-ffp-contract=off")
# So are the particle forces' batch loops; their square roots drop the errno
# branch, which alone keeps a loop scalar (no caller reads errno).
set_source_files_properties(${CMAKE_SOURCE_DIR}/BT/particles/btParticleForces.cpp PROPERTIES
  COMPILE_OPTIONS "-O3;-ffp-contract=off;-fno-math-errno")
# The particle vertex generation runs per drawn particle each frame; -O3 inlines
# its lane helpers, and contraction stays off so every build writes the same bytes.
set_source_files_properties(${CMAKE_SOURCE_DIR}/BT/particles/btParRenderOp.cpp
  ${CMAKE_SOURCE_DIR}/BT/particles/btParticleVertices.cpp PROPERTIES COMPILE_OPTIONS "-O3;-ffp-contract=off")

# The PNG, JPEG and Targa encoders compiled into the image writer spend their
# time in the deflate and DCT loops, which -O3 vectorises.
set_source_files_properties(${CMAKE_SOURCE_DIR}/MOR/images/crImageSave.cpp PROPERTIES COMPILE_OPTIONS -O3)
# stb_truetype's implementation compiles in a unit of its own: its macros stay
# out of the files a unity unit would put after it.
set_source_files_properties(${CMAKE_SOURCE_DIR}/BT/ui/btStbTrueType.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

add_library(mirt_engine OBJECT ${MIRT_ENGINE_SOURCES})
# Every program of the ThreadSanitizer build starts with the runtime's
# options of this build: the suppressions of cmake/tsan.supp, and both stacks
# of a lock cycle.
if(MIRT_TSAN)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/tsanDefaults.cpp CONTENT
    "extern \"C\" const char* __tsan_default_options()\n{\n\treturn \"suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp second_deadlock_stack=1\";\n}\n")
  target_sources(mirt_engine PRIVATE ${CMAKE_BINARY_DIR}/generated/tsanDefaults.cpp)
endif()
# The engine compiles a few files to a unit (cmake/Unity.cmake): a cold build
# takes less than half the processor time of one file at a time. The
# benchmarks' build (./go bench) compiles each file alone, as it always has,
# so that their figures compare across changes.
option(MIRT_ENGINE_UNITY "Compile the engine in unity units" ON)
set(MIRT_ENGINE_UNITY_GROUPS 40 CACHE STRING "Number of unity units the engine compiles in")
if(MIRT_ENGINE_UNITY)
  mirt_unity_groups(mirt_engine engine ${MIRT_ENGINE_UNITY_GROUPS} ${MIRT_ENGINE_SOURCES})
endif()
target_include_directories(mirt_engine PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(mirt_engine PRIVATE ${SQUISH_INCLUDE_DIR} ${RAPIDJSON_INCLUDE_DIR})
set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/desktop_linux.cpp PROPERTIES INCLUDE_DIRECTORIES "${DBUS_INCLUDE_DIRS}")
set_source_files_properties(${CMAKE_SOURCE_DIR}/MOR/sound/soundOpus.cpp PROPERTIES INCLUDE_DIRECTORIES "${OPUSFILE_INCLUDE_DIRS}")
target_compile_options(mirt_engine PUBLIC -Wall -Wextra)
target_link_libraries(mirt_engine PUBLIC mirt_lua ${MIRT_LPEG_LIB} ${MIRT_LFS_LIB} PkgConfig::XXHASH PkgConfig::LZ4 PkgConfig::ZSTD PkgConfig::EXPAT PkgConfig::SDL2 ${DBUS_LINK_LIBRARIES} ${HIDAPI_LIBRARY} PkgConfig::STB tinyexr::tinyexr ${SQUISH_LIBRARY} PkgConfig::CURL PkgConfig::VPX ${OPUSFILE_LINK_LIBRARIES} ${FAUDIO_LINK_LIBRARIES} PkgConfig::URING ${MIRT_SHADERC_LIBS} PkgConfig::SPIRV_CROSS PkgConfig::VULKAN ${MBEDX509_LIBRARY} ${MBEDCRYPTO_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS})
if(MIRT_SYSTEM_MALLOC)
  target_compile_definitions(mirt_engine PUBLIC MIRT_SYSTEM_MALLOC=1)
endif()

# Every executable that carries the engine links all of its objects.
function(mirt_link_engine target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:mirt_engine> $<TARGET_OBJECTS:mirt_lua>)
  target_link_libraries(${target} PRIVATE mirt_engine)
endfunction()

add_executable(mirt ${CMAKE_SOURCE_DIR}/app/main.cpp)
mirt_link_engine(mirt)
# The symbol map beside the executable, which names functions in crash logs.
add_custom_command(TARGET mirt POST_BUILD
  COMMAND sh ${CMAKE_SOURCE_DIR}/tools/mkmap.sh $<TARGET_FILE:mirt> $<TARGET_FILE:mirt>.map
  VERBATIM)

# The executable's link time stamp, fixed when the build is configured
# (SOURCE_DATE_EPOCH, when set, makes it reproducible).
string(TIMESTAMP MIRT_LINK_TIME "%s" UTC)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/MOR/core/crDebug.cpp APPEND PROPERTY COMPILE_DEFINITIONS "MIRT_LINK_TIME=${MIRT_LINK_TIME}")

# The pack tool, and the script pack it makes from content/: outside tool
# mode the engine runs the scripts of "Packs/Lua.rpk" beside its working
# folder (./go runpack runs it from this build folder).
add_executable(mirt_pack ${CMAKE_SOURCE_DIR}/tools/mirtPack.cpp)
mirt_link_engine(mirt_pack)
# The clip tool: animation clip files from text listings of bone poses. It
# needs only the clip layouts of the engine's headers, not its objects.
add_executable(mirt_clip ${CMAKE_SOURCE_DIR}/tools/mirtClip.cpp)
target_include_directories(mirt_clip PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(mirt_clip PRIVATE -Wall -Wextra)

file(GLOB_RECURSE MIRT_CONTENT_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/content/*)
set(MIRT_SCRIPT_PACK ${CMAKE_BINARY_DIR}/Packs/Lua.rpk)
add_custom_command(OUTPUT ${MIRT_SCRIPT_PACK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/Packs
  COMMAND ${CMAKE_COMMAND} -E rm -f ${MIRT_SCRIPT_PACK}
  COMMAND mirt_pack ${MIRT_SCRIPT_PACK} ${CMAKE_SOURCE_DIR}/content "*.lua"
  DEPENDS mirt_pack ${MIRT_CONTENT_FILES}
  COMMENT "Packing content/ into Packs/Lua.rpk"
  VERBATIM)
add_custom_target(mirt_script_pack ALL DEPENDS ${MIRT_SCRIPT_PACK})

# The renderer's fallback textures and the lighting's generated content (BRDF
# lookup, clouds, Milky Way, star catalogue) beside the executable, where the
# engine run from this build folder (./go runpack) finds them.
add_executable(mirt_system_textures ${CMAKE_SOURCE_DIR}/tools/mirtSystemTextures.cpp)
mirt_link_engine(mirt_system_textures)
set(MIRT_SYSTEM_TEXTURES_STAMP ${CMAKE_BINARY_DIR}/CommonAssets/System/error_bc.dds)
set(MIRT_SYSTEM_GENERATED_FILES)
foreach(generated ShlickBrdf.dds clouds.dds milky_way.dds stars.bin)
  list(APPEND MIRT_SYSTEM_GENERATED_FILES ${CMAKE_BINARY_DIR}/CommonAssets/System/${generated})
endforeach()
list(APPEND MIRT_SYSTEM_GENERATED_FILES ${CMAKE_BINARY_DIR}/CommonAssets/UI/cursor.tga
  ${CMAKE_BINARY_DIR}/CommonAssets/UI/waitcursor.tga)
add_custom_command(OUTPUT ${MIRT_SYSTEM_TEXTURES_STAMP} ${MIRT_SYSTEM_GENERATED_FILES}
  COMMAND mirt_system_textures ${CMAKE_BINARY_DIR}
  DEPENDS mirt_system_textures
  COMMENT "Writing the fallback textures into CommonAssets/System/"
  VERBATIM)
add_custom_target(mirt_system_textures_files ALL DEPENDS ${MIRT_SYSTEM_TEXTURES_STAMP})

# The rain streak images of every quality row, so that the rain finds its
# images whatever quality the settings ask for.
add_executable(mirt_rain_streaks ${CMAKE_SOURCE_DIR}/tools/mirtRainStreaks.cpp)
mirt_link_engine(mirt_rain_streaks)
set(MIRT_RAIN_STREAKS_STAMP ${CMAKE_BINARY_DIR}/CommonAssets/RainStreaks/dcam00/cv0_v10_h10_osc0.dds)
add_custom_command(OUTPUT ${MIRT_RAIN_STREAKS_STAMP}
  COMMAND mirt_rain_streaks ${CMAKE_BINARY_DIR} 0 1 2 3 4
  DEPENDS mirt_rain_streaks
  COMMENT "Writing the rain streak images into CommonAssets/RainStreaks/"
  VERBATIM)
add_custom_target(mirt_rain_streaks_files ALL DEPENDS ${MIRT_RAIN_STREAKS_STAMP})

# The error meshes, their materials and the idle clip, beside the textures.
add_executable(mirt_system_meshes ${CMAKE_SOURCE_DIR}/tools/mirtSystemMeshes.cpp)
mirt_link_engine(mirt_system_meshes)
set(MIRT_SYSTEM_MESHES_STAMP ${CMAKE_BINARY_DIR}/CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh_idle.qdacl)
add_custom_command(OUTPUT ${MIRT_SYSTEM_MESHES_STAMP}
  COMMAND mirt_system_meshes ${CMAKE_BINARY_DIR}
  DEPENDS mirt_system_meshes
  COMMENT "Writing the error meshes into CommonAssets/System/"
  VERBATIM)
add_custom_target(mirt_system_meshes_files ALL DEPENDS ${MIRT_SYSTEM_MESHES_STAMP})
