# Script mode (cmake -P): installs the build into a fresh prefix and builds a C and a C++
# application against the installed headers and library alone, then runs them. Catches a
# public header that is not installed, an installed header that pulls in one that is not,
# an internal header that is installed, and an exported class whose symbols are hidden.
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
set(link -L${PREFIX}/lib -Wl,-rpath,${PREFIX}/lib -lkelvo)
check_run("C application build" ${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${FLAGS} -I${include_dir}
          ${consumers}/ConsumerC.c ${link} -o ${work}/ConsumerC)
check_run("C++ application build" ${CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror ${FLAGS} -I${include_dir}
          ${consumers}/ConsumerCpp.cpp ${link} -o ${work}/ConsumerCpp)
check_run("C application" ${work}/ConsumerC)
check_run("C++ application" ${work}/ConsumerCpp)
file(REMOVE_RECURSE ${PREFIX})
