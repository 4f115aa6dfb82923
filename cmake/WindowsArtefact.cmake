# The Windows artefact: dist/orvanta-trigger.exe (stripped of its debugging
# information) and dist/orvanta-trigger-<version>-windows-x86_64.zip holding
# that .exe, README.md, the copyright notice and licence terms (copyright),
# the manifest's JSON Schema and, for a release (scripts/release.sh), the
# bill of materials ORVANTA_SBOM_FILE. Built with the program;
# scripts/build-windows.sh.
find_program(ORVANTA_STRIP NAMES ${CMAKE_STRIP} x86_64-w64-mingw32-strip REQUIRED)
find_program(ORVANTA_ZIP NAMES zip REQUIRED)

set(ORVANTA_DIST ${CMAKE_BINARY_DIR}/dist)
set(ORVANTA_DIST_EXE ${ORVANTA_DIST}/orvanta-trigger.exe)
set(ORVANTA_DIST_ZIP ${ORVANTA_DIST}/orvanta-trigger-${PROJECT_VERSION}-windows-x86_64.zip)

set(ORVANTA_SBOM_FILE "" CACHE FILEPATH "A bill of materials to put in the zip")
set(ORVANTA_DIST_FILES ${ORVANTA_DIST}/README.md ${ORVANTA_DIST}/copyright ${ORVANTA_DIST}/manifest.schema.json)
set(ORVANTA_DIST_SOURCES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/share/doc/copyright
    ${CMAKE_SOURCE_DIR}/share/manifest.schema.json)
if(ORVANTA_SBOM_FILE)
  get_filename_component(sbom_name ${ORVANTA_SBOM_FILE} NAME)
  list(APPEND ORVANTA_DIST_FILES ${ORVANTA_DIST}/${sbom_name})
  list(APPEND ORVANTA_DIST_SOURCES ${ORVANTA_SBOM_FILE})
endif()

# The times the zip records: the commit's when SOURCE_DATE_EPOCH is set at
# configure time (scripts/release.sh), so that two builds give one zip.
set(ORVANTA_DIST_TIME_STEP)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ORVANTA_DIST_TIME_STEP COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${ORVANTA_DIST_EXE} ${ORVANTA_DIST_FILES})
endif()

add_custom_command(
  OUTPUT ${ORVANTA_DIST_EXE} ${ORVANTA_DIST_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANTA_DIST}
  COMMAND ${ORVANTA_STRIP} -o ${ORVANTA_DIST_EXE} $<TARGET_FILE:orvanta-trigger>
  COMMAND ${CMAKE_COMMAND} -E copy ${ORVANTA_DIST_SOURCES} ${ORVANTA_DIST}
  COMMAND chmod 0644 ${ORVANTA_DIST_FILES}
  ${ORVANTA_DIST_TIME_STEP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ORVANTA_DIST_ZIP}
  # -X: no Unix owner or time extras, so that the zip depends on its content only.
  COMMAND ${ORVANTA_ZIP} -q -X -j ${ORVANTA_DIST_ZIP} ${ORVANTA_DIST_EXE} ${ORVANTA_DIST_FILES}
  DEPENDS orvanta-trigger ${ORVANTA_DIST_SOURCES}
  COMMENT "Packing ${ORVANTA_DIST_ZIP}"
  VERBATIM)
add_custom_target(windows-artefact ALL DEPENDS ${ORVANTA_DIST_EXE} ${ORVANTA_DIST_ZIP})
