# The Linux program built with Debian's hardening flags, as dpkg-buildflags gives them with
# every hardening feature on (hardening=+all): the stack protector, fortified functions, format
# checks, a position-independent executable with full RELRO and immediate binding. The build
# type keeps its own optimisation and debugging flags. Only the objects of the Linux program
# take them: FILLER.COM is built with its own flags and stays as it is.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(filler_hardening_default OFF)
if(DPKG_BUILDFLAGS AND NOT FILLER_SANITIZE AND NOT FILLER_FUZZ)
  set(filler_hardening_default ON)
endif()
option(FILLER_HARDENING "Build the Linux program with the hardening flags of dpkg-buildflags" ${filler_hardening_default})

function(filler_buildflags name out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DPKG_BUILDFLAGS} --get ${name}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# filler_harden(target...): the compile flags on each target's C++ sources, the link flags on
# those that are linked.
function(filler_harden)
  if(NOT FILLER_HARDENING)
    return()
  endif()
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "FILLER_HARDENING needs dpkg-buildflags (Debian's dpkg-dev)")
  endif()
  filler_buildflags(CPPFLAGS cppflags)
  filler_buildflags(CXXFLAGS cxxflags)
  filler_buildflags(LDFLAGS ldflags)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      message(FATAL_ERROR "filler_harden: no target ${target}")
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${cppflags} ${cxxflags}>)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${ldflags})
    endif()
  endforeach()
endfunction()
