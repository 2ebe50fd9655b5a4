# How the folders become libraries, and the warnings every target of the project is built with.
#
# Every folder of sources is a library that names its sources, the headers it offers to the
# libraries that link it and the libraries it uses. The headers are included by their path from
# the top of the tree ("runtime/text.h"), so a library cannot offer its folder as an include
# directory: that would offer the whole tree. Instead each library gets an include tree of its
# own in the build directory, with a link to each header it offers at that header's path, and
# a second tree for the headers only its own sources may include. A file then finds only the
# headers of its own library and of the libraries its library links: an include of anything
# else is a missing file, and tests/layers checks the arrows between the folders besides.

# The warnings of every target. With FILLER_WERROR (on by default where the environment names
# a CI run) every warning fails the build.
set(filler_werror_default OFF)
if(NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" MATCHES "^(0|false|FALSE|no|NO)$")
  set(filler_werror_default ON)
endif()
option(FILLER_WERROR "Fail the build on every compiler warning (on by default in CI)" ${filler_werror_default})
add_library(filler_warnings INTERFACE)
set(filler_warning_flags -Wall -Wextra)
if(FILLER_WERROR)
  list(APPEND filler_warning_flags -Werror)
endif()
target_compile_options(filler_warnings INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:${filler_warning_flags}>")

# The freestanding core: no exceptions, no run-time type information.
add_library(filler_freestanding INTERFACE)
target_compile_options(filler_freestanding INTERFACE -fno-exceptions -fno-rtti)

# filler_headers(<target> [PRIVATE] <header>...): the headers, named relative to the current
# folder, that <target> offers to those who link it, or with PRIVATE those that only its own
# sources include. An INTERFACE library offers them to those who link it.
function(filler_headers target)
  set(scope PUBLIC)
  set(tree ${CMAKE_BINARY_DIR}/include/${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  set(headers ${ARGN})
  if(headers AND "${ARGV1}" STREQUAL "PRIVATE")
    list(POP_FRONT headers)
    set(scope PRIVATE)
    set(tree ${tree}.private)
  endif()
  # Made anew at each configure, so that a header taken off the list is gone from the tree.
  file(REMOVE_RECURSE ${tree})
  foreach(header ${headers})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${target}: no header ${source}")
    endif()
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${source})
    get_filename_component(folder ${tree}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${source} ${tree}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${tree})
endfunction()

# filler_variant(<suffix> <library>...): for each library an OBJECT library <library>_<suffix>
# of the same sources, seen through the same include trees, but with none of its compile
# options: the caller gives the variant its own (the DOS build, the fuzz build).
function(filler_variant suffix)
  foreach(library ${ARGN})
    get_target_property(sources ${library} SOURCES)
    get_target_property(folder ${library} SOURCE_DIR)
    list(TRANSFORM sources PREPEND ${folder}/ REGEX "^[^/]")
    add_library(${library}_${suffix} OBJECT ${sources})
    target_include_directories(${library}_${suffix} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()
