# cmake -DNM=<nm> -DLIBRARY=<libfacefit.so> [-DEXPORTS=<name;name...>] -P check_exports.cmake
#
# Fails unless the library's dynamic symbol table defines exactly the expected functions, each as
# code: by default the three functions of the C interface.
cmake_minimum_required(VERSION 3.20)

if(DEFINED EXPORTS)
  set(expected_exports ${EXPORTS})
else()
  set(expected_exports FIT_EXP_Create FIT_EXP_Destroy FIT_SingleRGB)
endif()

foreach(argument IN ITEMS NM LIBRARY)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "usage: cmake -DNM=<nm> -DLIBRARY=<shared library> -P ${CMAKE_SCRIPT_MODE_FILE}")
  endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "${LIBRARY} does not exist")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE nm_output ERROR_VARIABLE nm_errors RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed (${nm_result}): ${nm_errors}")
endif()

# Lines are "<address> <type> <name>[@version]".
string(REPLACE "\n" ";" nm_lines "${nm_output}")
set(found_exports "")
set(problems "")
foreach(line IN LISTS nm_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9a-fA-F]+ )?([A-Za-z]) ([^ @]+)(@.*)?$")
    list(APPEND problems "unreadable line from nm: '${line}'")
    continue()
  endif()
  set(type "${CMAKE_MATCH_2}")
  set(name "${CMAKE_MATCH_3}")
  if(NOT name IN_LIST expected_exports)
    list(APPEND problems "unexpected export: ${name} (type ${type})")
  elseif(NOT type STREQUAL "T")
    list(APPEND problems "${name} is exported as type ${type}, not as code (T)")
  else()
    list(APPEND found_exports "${name}")
  endif()
endforeach()

foreach(name IN LISTS expected_exports)
  list(FIND found_exports "${name}" index)
  if(index EQUAL -1)
    list(APPEND problems "missing export: ${name}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " problem_text)
  message(FATAL_ERROR "${LIBRARY}:\n  ${problem_text}\nnm output:\n${nm_output}")
endif()
list(JOIN found_exports ", " found_text)
message(STATUS "${LIBRARY} exports exactly ${found_text}")
