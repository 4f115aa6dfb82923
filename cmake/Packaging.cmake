# What `cmake --install` puts where, and the Debian package that CPack makes
# from the same rules (scripts/package.sh builds and checks it).
#
#   bin/orvanta-trigger
#   share/man/man1/orvanta-trigger.1.gz
#   share/bash-completion/completions/orvanta-trigger
#   share/zsh/vendor-completions/_orvanta-trigger
#   share/orvanta-trigger/manifest.schema.json, orvanta-trigger.json
#   share/doc/orvanta-trigger/README.md, copyright, changelog.gz
include(GNUInstallDirs)

# The package's Maintainer: who answers for it, "Name <address>".
# scripts/release.sh passes ORVANTA_MAINTAINER from its environment, by
# default the committer of the commit being released; a build tree with no
# setting takes the committer of its checked-out commit too.
if(NOT DEFINED ORVANTA_MAINTAINER)
  execute_process(COMMAND git log -1 "--format=%cn <%ce>" WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE committer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT committer MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    set(committer "The orvanta-trigger developers <orvanta-trigger@localhost>")
  endif()
  set(ORVANTA_MAINTAINER "${committer}" CACHE STRING "The Debian package's Maintainer, Name <address>")
endif()
if(NOT ORVANTA_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "ORVANTA_MAINTAINER should read \"Name <address>\", not \"${ORVANTA_MAINTAINER}\"")
endif()

# Run-time dependencies of the package, in Debian 12's package names. This
# list must follow every library the program loads: the ones it is linked
# with and the ones it opens by name at run time, which dpkg-shlibdeps cannot
# see. scripts/package.sh fails when a library the binary names (as NEEDED or
# as a soname string for dlopen) has no package here, or when a bound is
# below what dpkg-shlibdeps finds. A bound is the oldest version that has
# what the program uses: glibc 2.34 (no symbol version above it,
# scripts/check-glibc-floor.sh) for the one linked library, as
# dpkg-shlibdeps computes it; libidn2 2.0.0 for non-transitional IDNA,
# OpenSSL 3.0 for the TLS and trust store calls, zlib 1.2.0 for inflateReset
# with a gzip wrapper, for those opened by soname (libssl.so.3 and
# libcrypto.so.3, libidn2.so.0, libz.so.1) when a request needs them.
set(ORVANTA_DEB_DEPENDS
    "libc6 (>= 2.34)"
    "libidn2-0 (>= 2.0.0)"
    "libssl3 (>= 3.0.0)"
    "zlib1g (>= 1:1.2.0)")
# Without a CA bundle every https publish fails; a system that leaves
# recommends out (or a trust store of its own) may go without.
set(ORVANTA_DEB_RECOMMENDS "ca-certificates")

# The man page and the changelog compressed as Debian wants them: gzip -9,
# without the file name and time stamp, so the result is reproducible.
set(ORVANTA_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(ORVANTA_MAN_GZ ${ORVANTA_DIST_DIR}/orvanta-trigger.1.gz)
set(ORVANTA_CHANGELOG_GZ ${ORVANTA_DIST_DIR}/changelog.gz)
foreach(pair "docs/orvanta-trigger.1|${ORVANTA_MAN_GZ}" "share/doc/changelog|${ORVANTA_CHANGELOG_GZ}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANTA_DIST_DIR}
                     COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/${source} ${output}
                     DEPENDS ${CMAKE_SOURCE_DIR}/${source}
                     VERBATIM)
endforeach()
add_custom_target(orvanta-dist-files ALL DEPENDS ${ORVANTA_MAN_GZ} ${ORVANTA_CHANGELOG_GZ})

# The man page and the changelog carry the version too; keep them in step.
file(STRINGS ${CMAKE_SOURCE_DIR}/docs/orvanta-trigger.1 man_title REGEX "^\\.TH ")
if(NOT man_title MATCHES "\"orvanta\\\\-trigger ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "docs/orvanta-trigger.1: the .TH line should name version ${PROJECT_VERSION}")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/share/doc/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^orvanta-trigger \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "share/doc/changelog: the first entry should be version ${PROJECT_VERSION}")
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS orvanta-trigger RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ORVANTA_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES share/completion/orvanta-trigger.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME orvanta-trigger)
install(FILES share/completion/_orvanta-trigger DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES share/manifest.schema.json examples/orvanta-trigger.json
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/orvanta-trigger)
install(FILES README.md share/doc/copyright ${ORVANTA_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A release's bill of materials (scripts/release.sh writes it before it
# packs), beside the copyright notice.
set(ORVANTA_SBOM_FILE "" CACHE FILEPATH "A bill of materials to install with the documentation")
if(ORVANTA_SBOM_FILE)
  install(FILES ${ORVANTA_SBOM_FILE} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta-trigger)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The orvanta-trigger developers")
set(CPACK_PACKAGE_CONTACT ${ORVANTA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "publish trigger manifests to the Orvanta Trigger API")
# The extended description, wrapped as the control file wants it.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "orvanta-trigger reads a trigger manifest, a JSON file naming a service\n"
       "and the ways it is invoked, checks it strictly, and publishes it to the\n"
       "Orvanta Trigger API with one HTTP POST, authenticated by a service token\n"
       "from the environment. A dry run shows the request without sending it.\n"
       "Its output and exit status are meant to be relied on by scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORVANTA_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
list(JOIN ORVANTA_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ${ORVANTA_DEB_RECOMMENDS})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
