# Fails when LIBRARY does not export every name of LIST: the list is what
# another build of the same sources exports, and a name lost here would
# leave this build's library different from that one.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "[^\n]* ([^ \n]+)\n" "\\1;" exported "${out}")
file(STRINGS ${LIST} names)
list(REMOVE_ITEM names ${exported})
if(names)
  list(LENGTH names n)
  list(JOIN names "\n  " shown)
  message(FATAL_ERROR "${LIBRARY} lacks ${n} name(s) of ${LIST}:\n  ${shown}")
endif()
