# Tests live in a Tests folder beside what they test:
#   Test*.cpp  one GoogleTest executable each, every test case registered with CTest;
#   Test*.c    a C program over the exported API, linked against the shared library;
#   other .cpp files in Tests folders form the shared test support library.
# Every test has a time limit, so a hang fails the run.
find_package(GTest REQUIRED)
include(GoogleTest)

set(KELVO_TEST_TIMEOUT 120)

# Tests folders at any depth (Quintara/Net/Bindings/C/Tests too).
file(GLOB_RECURSE test_dirs_files CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/Os/*.cpp ${CMAKE_SOURCE_DIR}/Os/*.c
     ${CMAKE_SOURCE_DIR}/Quintara/*.cpp ${CMAKE_SOURCE_DIR}/Quintara/*.c)
# Only files directly in a Tests folder (not Tests/Fuzz, Tests/Bench, Tests/Data).
list(FILTER test_dirs_files INCLUDE REGEX "/Tests/[^/]+$")

set(support_sources)
set(cpp_tests)
set(c_tests)
foreach(src ${test_dirs_files})
  get_filename_component(name ${src} NAME)
  if(name MATCHES "^Test.*\\.cpp$")
    list(APPEND cpp_tests ${src})
  elseif(name MATCHES "^Test.*\\.c$")
    list(APPEND c_tests ${src})
  elseif(name MATCHES "\\.cpp$")
    list(APPEND support_sources ${src})
  endif()
endforeach()

add_library(kelvo_testsupport STATIC ${support_sources} ${CMAKE_SOURCE_DIR}/cmake/Empty.cpp)
target_link_libraries(kelvo_testsupport PUBLIC kelvo_static GTest::gtest GTest::gmock)
target_compile_options(kelvo_testsupport PRIVATE ${KELVO_WARNINGS})
kelvo_set_source_paths("${support_sources}")

foreach(src ${cpp_tests})
  get_filename_component(name ${src} NAME_WE)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(REGEX REPLACE "/Tests/.*$" "" owner ${rel})
  string(REPLACE "/" "_" owner ${owner})
  set(target ${owner}_${name})
  add_executable(${target} ${src})
  target_link_libraries(${target} PRIVATE kelvo_testsupport GTest::gtest_main)
  target_compile_options(${target} PRIVATE ${KELVO_WARNINGS})
  kelvo_set_source_paths("${src}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       TEST_PREFIX "${owner}."
                       PROPERTIES TIMEOUT ${KELVO_TEST_TIMEOUT})
endforeach()

foreach(src ${c_tests})
  get_filename_component(name ${src} NAME_WE)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(REGEX REPLACE "/Tests/.*$" "" owner ${rel})
  string(REPLACE "/" "_" owner ${owner})
  set(target ${owner}_${name}_c)
  add_executable(${target} ${src})
  target_link_libraries(${target} PRIVATE kelvo)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  add_test(NAME ${owner}.${name} COMMAND ${target})
  set_tests_properties(${owner}.${name} PROPERTIES TIMEOUT ${KELVO_TEST_TIMEOUT})
endforeach()

# Fuzz targets replay their kept inputs (Corpus/<Target>/) as ordinary tests.
# Fuzz folders at any depth (Quintara/Net/Tests/Fuzz too).
file(GLOB_RECURSE fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Quintara/*.cpp)
list(FILTER fuzz_sources INCLUDE REGEX "/Tests/Fuzz/Fuzz[^/]*\\.cpp$")
foreach(src ${fuzz_sources})
  get_filename_component(name ${src} NAME_WE)
  get_filename_component(dir ${src} DIRECTORY)
  add_executable(replay_${name} ${src} ${CMAKE_SOURCE_DIR}/cmake/FuzzReplayMain.cpp)
  target_link_libraries(replay_${name} PRIVATE kelvo_static)
  target_compile_options(replay_${name} PRIVATE ${KELVO_WARNINGS})
  kelvo_set_source_paths("${src}")
  add_test(NAME Fuzz.${name} COMMAND replay_${name} ${dir}/Corpus/${name})
  set_tests_properties(Fuzz.${name} PROPERTIES TIMEOUT ${KELVO_TEST_TIMEOUT})
endforeach()

# `cmake --install` into a scratch prefix, then a C and a C++ application built against
# nothing but the installed headers and library.
set(kelvo_consumer_flags)
if(KELVO_SANITIZE)
  set(kelvo_consumer_flags -fsanitize=address,undefined)
elseif(KELVO_TSAN)
  set(kelvo_consumer_flags -fsanitize=thread)
endif()
add_test(NAME Install.ApplicationsBuildAgainstInstalledTree
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/install-check
                 -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DC_COMPILER=${CMAKE_C_COMPILER}
                 -DCXX_COMPILER=${CMAKE_CXX_COMPILER} "-DFLAGS=${kelvo_consumer_flags}"
                 -P ${CMAKE_SOURCE_DIR}/cmake/InstallCheck.cmake)
set_tests_properties(Install.ApplicationsBuildAgainstInstalledTree PROPERTIES TIMEOUT ${KELVO_TEST_TIMEOUT})

# Peer programs of the interoperability tests.
include(${CMAKE_SOURCE_DIR}/cmake/UpnpPeers.cmake)

# The main example, driven over the network like a control point would.
if(TARGET KelvoExample)
  add_test(NAME Examples.KelvoExampleServesItsCounter
           COMMAND bash ${CMAKE_SOURCE_DIR}/Examples/Tests/example-counter.sh $<TARGET_FILE:KelvoExample>)
  set_tests_properties(Examples.KelvoExampleServesItsCounter PROPERTIES TIMEOUT ${KELVO_TEST_TIMEOUT}
                       SKIP_RETURN_CODE 77)
endif()
