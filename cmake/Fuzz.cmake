# libFuzzer builds (clang only): one fuzz_<Name> executable per Fuzz*.cpp.
# Fuzz folders at any depth (Quintara/Net/Tests/Fuzz too).
file(GLOB_RECURSE fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Quintara/*.cpp)
list(FILTER fuzz_sources INCLUDE REGEX "/Tests/Fuzz/Fuzz[^/]*\\.cpp$")
foreach(src ${fuzz_sources})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz_${name} ${src})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE kelvo_static)
  kelvo_set_source_paths("${src}")
endforeach()
