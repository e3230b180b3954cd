# The product's own imports: only DLLs that Windows always takes from the system folder (KnownDLLs
# from Windows 7 on) are imported the ordinary way. The executable usually runs elevated from the
# Downloads folder, where Windows would look for any other DLL first, before our first line runs.
# Those are linked through delay-import libraries instead: app/DllSearchPath.cpp loads them from the
# system folder once the search path is restricted. Only QXDownloader links these; the tests, the
# stand-ins and the benchmark keep ordinary imports.
set(QX_DELAY_LOADED_DLLS wininet iphlpapi crypt32 bcrypt secur32 gdiplus comctl32 wintrust)
set(QX_DELAYLIB_DIR ${CMAKE_BINARY_DIR}/delayload)
set(QX_DELAYLIBS "")
foreach(name IN LISTS QX_DELAY_LOADED_DLLS)
  find_library(QX_IMPORT_LIB_${name} NAMES lib${name}.a REQUIRED NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH)
  # Same file name as the import library it stands in for: -l${name} finds it first.
  set(output ${QX_DELAYLIB_DIR}/lib${name}.a)
  set(kill_at OFF)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    set(kill_at ON)
  endif()
  add_custom_command(OUTPUT ${output} ${output}.def
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -DOBJCOPY=${CMAKE_OBJCOPY}
            -DIMPORT_LIB=${QX_IMPORT_LIB_${name}}
            -DDLL=${name}.dll -DOUTPUT=${output} -DKILL_AT=${kill_at} -P ${CMAKE_SOURCE_DIR}/cmake/make-delaylib.cmake
    DEPENDS ${QX_IMPORT_LIB_${name}} ${CMAKE_SOURCE_DIR}/cmake/make-delaylib.cmake
    COMMENT "Delay-import library of ${name}.dll"
    VERBATIM)
  list(APPEND QX_DELAYLIBS ${output})
endforeach()
add_custom_target(qx_delaylibs DEPENDS ${QX_DELAYLIBS})
add_dependencies(QXDownloader qx_delaylibs)
target_link_directories(QXDownloader BEFORE PRIVATE ${QX_DELAYLIB_DIR})
set_property(TARGET QXDownloader APPEND PROPERTY LINK_DEPENDS ${QX_DELAYLIBS})

# ld of this toolchain leaves the header's delay-import directory empty: it is filled in from the
# link map, so that the program (app/DllSearchPath.cpp) and the release tests find the table.
find_program(QX_PYTHON3 python3 REQUIRED)
set(QX_LINK_MAP ${CMAKE_BINARY_DIR}/QXDownloader.map)
target_link_options(QXDownloader PRIVATE "-Wl,-Map=${QX_LINK_MAP}")
add_custom_command(TARGET QXDownloader POST_BUILD
  COMMAND ${QX_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/pe-delay-directory.py $<TARGET_FILE:QXDownloader> ${QX_LINK_MAP}
  COMMENT "Delay-import directory of QXDownloader.exe"
  VERBATIM)
