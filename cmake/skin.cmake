# The skin: ui/skin packed by scripts/pack-skin.sh into one 7z archive, embedded in the product
# executable as resource "ZIPRES" 129 (language 2052) by app/res/skin.rc.in.
find_program(QX_7ZZ 7zz REQUIRED)
find_program(QX_RSVG_CONVERT rsvg-convert REQUIRED)
file(GLOB_RECURSE QX_SKIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/skin/*)
set(QX_SKIN_ARCHIVE ${CMAKE_BINARY_DIR}/skin.7z)
add_custom_command(OUTPUT ${QX_SKIN_ARCHIVE}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/pack-skin.sh ${CMAKE_SOURCE_DIR}/ui/skin ${CMAKE_BINARY_DIR}/skin
          ${QX_SKIN_ARCHIVE}
  DEPENDS ${QX_SKIN_SOURCES} ${CMAKE_SOURCE_DIR}/scripts/pack-skin.sh ${CMAKE_SOURCE_DIR}/scripts/png-raw.py
  COMMENT "Packing the skin archive"
  VERBATIM)
add_custom_target(qx_skin DEPENDS ${QX_SKIN_ARCHIVE})
configure_file(${CMAKE_SOURCE_DIR}/app/res/skin.rc.in ${CMAKE_BINARY_DIR}/skin.rc @ONLY)
target_sources(QXDownloader PRIVATE ${CMAKE_BINARY_DIR}/skin.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/skin.rc PROPERTIES OBJECT_DEPENDS ${QX_SKIN_ARCHIVE})
add_dependencies(QXDownloader qx_skin)
