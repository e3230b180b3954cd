# Script mode: the definition file of a planted DLL, exporting every function of the DLL it stands
# in for (as the delay-import library's definition file lists them) as the one stub.
# -DINPUT=<lib*.a.def> -DDLL=<name.dll> -DOUTPUT=<.def>
file(STRINGS "${INPUT}" lines)
set(body "LIBRARY ${DLL}\nEXPORTS\n")
set(listing OFF)
foreach(line IN LISTS lines)
  if(line STREQUAL "EXPORTS")
    set(listing ON)
  elseif(listing AND NOT line STREQUAL "")
    string(APPEND body "${line}=qx_planted_stub\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${body}")
