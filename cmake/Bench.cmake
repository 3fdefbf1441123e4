# Benchmarks (Google Benchmark): one binary, run with ./go bench.
find_package(benchmark REQUIRED)
file(GLOB_RECURSE MIRT_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
if(MIRT_BENCH_SOURCES)
  add_executable(mirt_bench EXCLUDE_FROM_ALL ${MIRT_BENCH_SOURCES})
  mirt_link_engine(mirt_bench)
  target_link_libraries(mirt_bench PRIVATE benchmark::benchmark benchmark::benchmark_main)
  # oneTBB: a baseline for the task queues, never linked into the engine.
  pkg_check_modules(TBB REQUIRED IMPORTED_TARGET tbb)
  target_link_libraries(mirt_bench PRIVATE PkgConfig::TBB)
  # Bullet: the baseline of the collision benchmarks, never linked into the
  # engine.
  pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
  target_link_libraries(mirt_bench PRIVATE PkgConfig::BULLET)
  # Embree: the single-ray baseline of the mesh benchmarks, never linked into
  # the engine.
  find_package(embree 3 REQUIRED)
  target_link_libraries(mirt_bench PRIVATE embree)
  # FreeType: the text-measurement baseline, never linked into the engine.
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  target_link_libraries(mirt_bench PRIVATE PkgConfig::FREETYPE)
endif()
if(TARGET mirt_bench)
  # The script benchmarks run bench/lua/*.lua under both interpreters.
  target_include_directories(mirt_bench PRIVATE ${CMAKE_BINARY_DIR}/generated/paths)
  # The Vulkan frame benchmarks run on Mesa's processor driver when it is installed.
  if(MIRT_LAVAPIPE_ICD)
    target_compile_definitions(mirt_bench PRIVATE "MIRT_LAVAPIPE_ICD=\"${MIRT_LAVAPIPE_ICD}\"")
  endif()
  add_dependencies(mirt_bench mirt_lua_interp)
  # The baseline of the compute-grid kernels: their own source, built as the
  # engine builds it but without the vectoriser.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/bench/luaGridScalarKernels.cpp PROPERTIES
    COMPILE_OPTIONS "-O3;-fno-tree-vectorize;-ffp-contract=off")
endif()
