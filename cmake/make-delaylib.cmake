# Script mode: makes a delay-import library of one DLL from the toolchain's import library.
# -DNM= -DDLLTOOL= -DOBJCOPY= -DIMPORT_LIB= -DDLL= -DOUTPUT= -DKILL_AT=ON|OFF (i686: names carry "@n")
execute_process(COMMAND ${NM} ${IMPORT_LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} ${IMPORT_LIB} failed")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
# Functions only: each has a thunk (T) beside its import slot (I __imp_); data exports have no thunk
# and cannot be delay-loaded.
set(thunks "")
set(slots "")
foreach(line IN LISTS lines)
  if(line MATCHES " T (.+)$")
    list(APPEND thunks "${CMAKE_MATCH_1}")
  elseif(line MATCHES " I __imp_(.+)$")
    list(APPEND slots "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(exports "")
foreach(symbol IN LISTS thunks)
  list(FIND slots "${symbol}" at)
  if(at LESS 0)
    continue()
  endif()
  # 32-bit symbols carry the C prefix "_", which the definition file leaves out.
  if(KILL_AT AND symbol MATCHES "^_(.+)$")
    set(symbol "${CMAKE_MATCH_1}")
  endif()
  list(APPEND exports "${symbol}")
endforeach()
list(REMOVE_DUPLICATES exports)
list(LENGTH exports count)
if(count EQUAL 0)
  message(FATAL_ERROR "no functions found in ${IMPORT_LIB}")
endif()
string(REPLACE ";" "\n" body "${exports}")
file(WRITE "${OUTPUT}.def" "LIBRARY ${DLL}\nEXPORTS\n${body}\n")
set(kill "")
if(KILL_AT)
  set(kill "--kill-at")
endif()
# Run beside the output with bare file names: dlltool names its symbols after the output path
# (__DELAY_IMPORT_DESCRIPTOR_libwininet_a), and the link map is read for those names.
get_filename_component(folder "${OUTPUT}" DIRECTORY)
get_filename_component(name "${OUTPUT}" NAME)
execute_process(COMMAND ${DLLTOOL} ${kill} --input-def "${name}.def" --dllname "${DLL}" --output-delaylib "${name}"
                WORKING_DIRECTORY "${folder}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${DLLTOOL} failed for ${DLL}")
endif()
# The 32-bit linker drops the code of an import-library member whose own symbol nobody references,
# taking the callers of __imp_<name> (every dllimport declaration) to need no stub. A delay-import
# slot starts out pointing at that code, the thunk that loads the DLL, and would be left null. As a
# section of another name and without the code flag, the thunk is no longer taken for a dead stub;
# it still lands in the executable's code section (.text$*).
execute_process(COMMAND ${OBJCOPY} "--rename-section" ".text=.text$dly,alloc,contents,load,readonly,data" "${name}"
                WORKING_DIRECTORY "${folder}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJCOPY} failed for ${DLL}")
endif()
