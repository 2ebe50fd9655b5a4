# Reports the size of a .COM image, the memory it needs from the program segment prefix (the
# symbol dosNeededEnd of the linker script: prefix, image, zeroed data, stack and smallest text
# store) and the memory its entry checks for (dosCheckedEnd). The linker script's own check
# has failed the link already when the need passes what is checked for.
execute_process(COMMAND nm ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm ${ELF} failed")
endif()
foreach(symbol dosNeededEnd dosCheckedEnd)
  string(REGEX MATCH "([0-9a-fA-F]+) [A-Za-z] ${symbol}\n" found "${symbols}")
  if(NOT found)
    message(FATAL_ERROR "${ELF} has no ${symbol}")
  endif()
  math(EXPR ${symbol} "0x${CMAKE_MATCH_1}")
endforeach()
file(SIZE ${COM} image)
get_filename_component(name ${COM} NAME)
math(EXPR paragraphs "${dosCheckedEnd} / 16")
message(STATUS "${name}: image ${image} bytes, needs ${dosNeededEnd} bytes from the PSP, "
               "checks for ${dosCheckedEnd} (${paragraphs} paragraphs)")
