# Script mode (cmake -P): installs the build into a fresh prefix and builds a C and a C++
# application against the installed headers and library alone, then runs them: once with
# plain flags, once with the flags of the installed pkg-config file and once through
# find_package(kelvo). Catches a public header that is not installed, an installed header
# that pulls in one that is not, an internal header that is installed, an installed header
# that the applications do not use, and an exported class whose symbols are hidden.
#   BUILD_DIR PREFIX SOURCE_DIR C_COMPILER CXX_COMPILER FLAGS (a ;-list, may be empty)

function(check_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${PREFIX})
check_run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
set(include_dir ${PREFIX}/include/kelvo)

file(GLOB_RECURSE installed RELATIVE ${include_dir} ${include_dir}/*)
set(cxx_includes "")
set(c_includes "")
foreach(header ${installed})
  if(header MATCHES "(^|/)(Cpi|Dvi)[^/]*$" OR header MATCHES "Private\\.h$" OR header MATCHES "^Os/Posix/"
     OR NOT header MATCHES "\\.h$")
    message(FATAL_ERROR "internal file installed: ${header}")
  endif()
  string(APPEND cxx_includes "#include <${header}>\n")
  if(header MATCHES "^Quintara/Net/Bindings/C/")
    string(APPEND c_includes "#include <${header}>\n")
  endif()
endforeach()

# Only the installed tree is on the include path, never the sources.
set(work ${PREFIX}/check)
file(MAKE_DIRECTORY ${work})
file(WRITE ${work}/AllHeaders.cpp "${cxx_includes}int main() { return 0; }\n")
file(WRITE ${work}/AllHeaders.c "${c_includes}int main(void) { return 0; }\n")
check_run("C++ build of every installed header" ${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror ${FLAGS}
          -I${include_dir} -c ${work}/AllHeaders.cpp -o ${work}/AllHeaders.o)
check_run("C build of the C headers" ${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${FLAGS}
          -I${include_dir} -c ${work}/AllHeaders.c -o ${work}/AllHeadersC.o)

set(consumers ${SOURCE_DIR}/Quintara/Tests/Install)
file(READ ${consumers}/ConsumerC.c consumer_c)
file(READ ${consumers}/ConsumerCpp.cpp consumer_cpp)
foreach(header ${installed})
  string(FIND "${consumer_c}${consumer_cpp}" "#include <${header}>" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "installed header ${header} is used by neither application in ${consumers}")
  endif()
endforeach()

set(link -L${PREFIX}/lib -Wl,-rpath,${PREFIX}/lib -lkelvo)
check_run("C application build" ${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${FLAGS} -I${include_dir}
          ${consumers}/ConsumerC.c ${link} -o ${work}/ConsumerC)
check_run("C++ application build" ${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror ${FLAGS} -I${include_dir}
          ${consumers}/ConsumerCpp.cpp ${link} -o ${work}/ConsumerCpp)
check_run("C application" ${work}/ConsumerC)
check_run("C++ application" ${work}/ConsumerCpp)

# pkg-config, seeing only the installed file.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${PREFIX}/lib/pkgconfig PKG_CONFIG_PATH=
                        pkg-config --cflags --libs kelvo
                RESULT_VARIABLE rc OUTPUT_VARIABLE pc_flags ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config --cflags --libs kelvo failed (${rc}):\n${err}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
check_run("C++ application build with pkg-config" ${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror ${FLAGS}
          ${consumers}/ConsumerCpp.cpp ${pc_flags} -Wl,-rpath,${PREFIX}/lib -o ${work}/ConsumerCppPc)
check_run("C++ application built with pkg-config" ${work}/ConsumerCppPc)

# find_package(kelvo) from a CMake project of its own.
set(project ${work}/package)
file(MAKE_DIRECTORY ${project})
file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(consumer C CXX)
find_package(kelvo 1.0 REQUIRED CONFIG)
add_executable(ConsumerC ${consumers}/ConsumerC.c)
target_link_libraries(ConsumerC PRIVATE kelvo::kelvo)
add_executable(ConsumerCpp ${consumers}/ConsumerCpp.cpp)
target_link_libraries(ConsumerCpp PRIVATE kelvo::kelvo)
")
string(REPLACE ";" " " flags_text "${FLAGS}")
check_run("find_package(kelvo) configure" ${CMAKE_COMMAND} -S ${project} -B ${project}/build
          -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror ${flags_text}" "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror ${flags_text}")
check_run("find_package(kelvo) build" ${CMAKE_COMMAND} --build ${project}/build)
check_run("C application built with find_package" ${project}/build/ConsumerC)
check_run("C++ application built with find_package" ${project}/build/ConsumerCpp)
file(REMOVE_RECURSE ${PREFIX})
