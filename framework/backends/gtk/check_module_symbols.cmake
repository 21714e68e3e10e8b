# Fails when MODULE (the backend's module) defines a framework symbol outside fw::gtk::.
# The module takes the framework from the shell module it is loaded beside; an object of a
# framework library linked into it as well would give the process two copies of that
# object's statics, which shows only at run time. Left alone: weak code ("W": inline
# functions and templates of the framework's headers), compiled wherever it is used and
# holding no state, and unique objects ("u": inline variables and the statics of inline
# functions), of which the dynamic linker keeps one per process.
# Usage: cmake -DNM=nm -DMODULE=file -P check_module_symbols.cmake
execute_process(
  COMMAND "${NM}" --defined-only -C "${MODULE}"
  OUTPUT_VARIABLE symbols
  ERROR_VARIABLE failure
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR symbols STREQUAL "")
  message(FATAL_ERROR "cannot read the symbols of ${MODULE}: ${failure}")
endif()

string(REPLACE "\n" ";" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-f]* ([A-Za-z]) (fw::.*)$")
    continue()
  endif()
  set(kind "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(name MATCHES "^fw::gtk::" OR kind MATCHES "^[Wu]$")
    continue()
  endif()
  string(APPEND found "\n  ${kind} ${name}")
endforeach()
if(found)
  message(FATAL_ERROR "${MODULE} defines framework symbols that belong to the shell module:${found}")
endif()
