# Run by cpack once the files are installed in its staging directory: the programs stripped as
# Debian strips them (no symbols a program does not need, no .comment and .note sections).
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
if(NOT programs)
  file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
endif()
if(NOT programs)
  message(FATAL_ERROR "no program to strip in the staging directory")
endif()
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded ${program}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip of ${program} failed")
  endif()
endforeach()
