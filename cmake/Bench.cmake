# `ninja bench` builds the benchmarks (Google Benchmark); not part of the tests.
find_package(benchmark QUIET)
# Bench folders at any depth (Quintara/Net/Tests/Bench too).
file(GLOB_RECURSE bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Quintara/*.cpp ${CMAKE_SOURCE_DIR}/Os/*.cpp)
list(FILTER bench_sources INCLUDE REGEX "/Tests/Bench/Bench[^/]*\\.cpp$")
if(benchmark_FOUND AND bench_sources)
  add_executable(bench EXCLUDE_FROM_ALL ${bench_sources})
  target_link_libraries(bench PRIVATE kelvo_static benchmark::benchmark benchmark::benchmark_main)
  target_compile_options(bench PRIVATE ${KELVO_WARNINGS})
  kelvo_set_source_paths("${bench_sources}")
endif()
