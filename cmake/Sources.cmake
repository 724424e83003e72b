# Source collection. A file ending in .cpp.wip is work in progress and not built.

function(kelvo_collect_sources out)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/Os/*.cpp ${CMAKE_SOURCE_DIR}/Quintara/*.cpp)
  list(FILTER all EXCLUDE REGEX "/Tests/")
  list(FILTER all EXCLUDE REGEX "/Bindings/Java/")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Every source learns its own path below the product folder, without extension,
# for the file field of its assertions and exceptions.
function(kelvo_set_source_paths sources)
  foreach(src ${sources})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REGEX REPLACE "\\.[^./]*$" "" rel ${rel})
    set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS "KELVO_FILE=\"${rel}\"")
  endforeach()
endfunction()

# gcc's libbacktrace names the frames of stack traces.
find_library(KELVO_BACKTRACE_LIB NAMES libbacktrace.a backtrace
             PATHS /usr/lib/gcc/x86_64-linux-gnu/12 /usr/lib/gcc/${CMAKE_LIBRARY_ARCHITECTURE}/12)
set(KELVO_EXTRA_LIBS)
if(KELVO_BACKTRACE_LIB)
  # Linked into libkelvo.so, but its symbols are not part of the library's interface.
  list(APPEND KELVO_EXTRA_LIBS ${KELVO_BACKTRACE_LIB} -Wl,--exclude-libs,libbacktrace.a)
endif()
