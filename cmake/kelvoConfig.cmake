# find_package(kelvo) gives the imported target kelvo::kelvo (the shared library, with
# the installed headers on its include path).
include("${CMAKE_CURRENT_LIST_DIR}/kelvoTargets.cmake")
