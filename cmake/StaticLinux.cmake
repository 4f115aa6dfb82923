# The static Linux program (ORVANTA_STATIC): glibc, the C++ runtime,
# OpenSSL, zlib and libidn2 (with libunistring) linked in from Debian's
# static libraries, so that the one file runs on any Linux of its
# architecture, with or without a libc of its own. The loaders of the
# dynamic build call the linked functions directly in this mode
# (ORVANTA_STATIC in the sources); the Debian package stays dynamic.
#
# Host lookups stay with glibc's built-in "files" and "dns" sources
# (src/platform/name_sources_posix.cpp), since a static glibc cannot use
# another glibc's NSS modules. The link warnings about getaddrinfo and
# dlopen in a static program are expected: neither loads anything here.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_path(IDN2_INCLUDE_DIRS idn2.h REQUIRED)
find_library(ORVANTA_IDN2_STATIC libidn2.a REQUIRED)
find_library(ORVANTA_UNISTRING_STATIC libunistring.a REQUIRED)

function(orvanta_link_static target)
  target_compile_definitions(${target} PUBLIC ORVANTA_STATIC)
  target_include_directories(${target} SYSTEM PUBLIC ${OPENSSL_INCLUDE_DIR} ${IDN2_INCLUDE_DIRS} ${ZLIB_INCLUDE_DIRS})
  target_link_libraries(${target} PUBLIC OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ${ORVANTA_IDN2_STATIC}
                        ${ORVANTA_UNISTRING_STATIC} Threads::Threads ${CMAKE_DL_LIBS})
  target_link_options(${target} INTERFACE -static)
endfunction()
