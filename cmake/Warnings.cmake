# Warnings and sanitizers as INTERFACE targets, linked by every target we build.
add_library(orvanta_warnings INTERFACE)
target_compile_options(orvanta_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                  -Wno-sign-conversion)
if(ORVANTA_WERROR)
  target_compile_options(orvanta_warnings INTERFACE -Werror)
endif()
if(ORVANTA_SANITIZE)
  target_compile_options(orvanta_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=undefined)
  target_link_options(orvanta_warnings INTERFACE -fsanitize=address,undefined)
endif()
