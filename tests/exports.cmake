# Checks that the shared library exports no symbol of an internal namespace:
# the dynamic symbols it defines, demangled, must not name any of them.
#
# In: LIBRARY (the shared library), NM (the nm program).
set(internal arr nst utf zipstage detail err)
execute_process(COMMAND "${NM}" -D -C --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY} (${status})")
endif()
list(JOIN internal "|" alternatives)
string(REPLACE "\n" ";" lines "${symbols}")
set(leaks "")
foreach(line IN LISTS lines)
  if(line MATCHES "brm::(${alternatives})::")
    string(APPEND leaks "  ${line}\n")
  endif()
endforeach()
if(NOT leaks STREQUAL "")
  message(FATAL_ERROR "${LIBRARY} exports internal symbols:\n${leaks}")
endif()
