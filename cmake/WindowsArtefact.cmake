# The Windows artefact: dist/orvanta-trigger.exe (stripped of its debugging
# information) and dist/orvanta-trigger-<version>-windows-x86_64.zip holding
# that .exe and README.md. Built with the program; scripts/build-windows.sh.
find_program(ORVANTA_STRIP NAMES ${CMAKE_STRIP} x86_64-w64-mingw32-strip REQUIRED)
find_program(ORVANTA_ZIP NAMES zip REQUIRED)

set(ORVANTA_DIST ${CMAKE_BINARY_DIR}/dist)
set(ORVANTA_DIST_EXE ${ORVANTA_DIST}/orvanta-trigger.exe)
set(ORVANTA_DIST_ZIP ${ORVANTA_DIST}/orvanta-trigger-${PROJECT_VERSION}-windows-x86_64.zip)

# The times the zip records: the commit's when SOURCE_DATE_EPOCH is set at
# configure time (scripts/release.sh), so that two builds give one zip.
set(ORVANTA_DIST_TIME_STEP)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ORVANTA_DIST_TIME_STEP COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${ORVANTA_DIST_EXE} ${ORVANTA_DIST}/README.md)
endif()

add_custom_command(
  OUTPUT ${ORVANTA_DIST_EXE} ${ORVANTA_DIST_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANTA_DIST}
  COMMAND ${ORVANTA_STRIP} -o ${ORVANTA_DIST_EXE} $<TARGET_FILE:orvanta-trigger>
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/README.md ${ORVANTA_DIST}/README.md
  COMMAND chmod 0644 ${ORVANTA_DIST}/README.md
  ${ORVANTA_DIST_TIME_STEP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ORVANTA_DIST_ZIP}
  # -X: no Unix owner or time extras, so that the zip depends on its content only.
  COMMAND ${ORVANTA_ZIP} -q -X -j ${ORVANTA_DIST_ZIP} ${ORVANTA_DIST_EXE} ${ORVANTA_DIST}/README.md
  DEPENDS orvanta-trigger ${CMAKE_SOURCE_DIR}/README.md
  COMMENT "Packing ${ORVANTA_DIST_ZIP}"
  VERBATIM)
add_custom_target(windows-artefact ALL DEPENDS ${ORVANTA_DIST_EXE} ${ORVANTA_DIST_ZIP})
