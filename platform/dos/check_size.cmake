# Reports the size of a .COM image and fails when the program's memory would pass LIMIT bytes
# from the program segment prefix: 256 bytes of prefix, the image and its zeroed data (up to the
# symbol dosDataEnd), the 1,024-byte stack and the smallest text store (4,096 bytes).
execute_process(COMMAND nm ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm ${ELF} failed")
endif()
string(REGEX MATCH "([0-9a-fA-F]+) [A-Za-z] dosDataEnd" found "${symbols}")
if(NOT found)
  message(FATAL_ERROR "${ELF} has no dosDataEnd")
endif()
math(EXPR dataEnd "0x${CMAKE_MATCH_1}")
math(EXPR needed "${dataEnd} + 1024 + 4096")
file(SIZE ${COM} image)
get_filename_component(name ${COM} NAME)
message(STATUS "${name}: image ${image} bytes, needs ${needed} of ${LIMIT} bytes from the PSP")
if(needed GREATER LIMIT)
  message(FATAL_ERROR "${name} needs ${needed} bytes from the PSP, more than ${LIMIT}")
endif()
