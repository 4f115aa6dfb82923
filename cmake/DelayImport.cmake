# Windows: import libraries that load a system DLL at the first call of one
# of its functions instead of at start-up (the linker's delay-load import
# tables, resolved by mingw's __delayLoadHelper2 from libdelayimp). Each is
# made by dlltool from the list of functions that mingw's own import library
# for the DLL names, so that every function the sources call is covered and
# none falls back to a start-up import.
#   orvanta_delay_import(<target> <library>...)   e.g. secur32 crypt32
function(orvanta_delay_import target)
  set(dir ${CMAKE_BINARY_DIR}/delay-import)
  file(MAKE_DIRECTORY ${dir})
  find_program(ORVANTA_DLLTOOL NAMES ${ORVANTA_MINGW_PREFIX}-dlltool dlltool REQUIRED)
  find_program(ORVANTA_NM NAMES ${ORVANTA_MINGW_PREFIX}-nm nm REQUIRED)
  foreach(library IN LISTS ARGN)
    find_library(ORVANTA_IMPORT_${library} NAMES lib${library}.a ${library} REQUIRED)
    execute_process(COMMAND ${ORVANTA_NM} --defined-only ${ORVANTA_IMPORT_${library}}
                    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    # The functions are the text symbols; their __imp_ pointers come anew.
    string(REGEX MATCHALL "[0-9a-fA-F]+ T [A-Za-z_][A-Za-z0-9_@]*" functions "${symbols}")
    list(TRANSFORM functions REPLACE "^[0-9a-fA-F]+ T " "")
    list(REMOVE_DUPLICATES functions)
    list(JOIN functions "\n" exports)
    set(def ${dir}/${library}.def)
    file(WRITE ${def}.new "LIBRARY ${library}.dll\nEXPORTS\n${exports}\n")
    file(COPY_FILE ${def}.new ${def} ONLY_IF_DIFFERENT)
    set(delaylib ${dir}/lib${library}-delay.a)
    if(NOT EXISTS ${delaylib} OR ${def} IS_NEWER_THAN ${delaylib})
      execute_process(COMMAND ${ORVANTA_DLLTOOL} --input-def ${def} --dllname ${library}.dll
                              --output-delaylib ${delaylib} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    target_link_libraries(${target} PUBLIC ${delaylib})
  endforeach()
  target_link_libraries(${target} PUBLIC delayimp)
endfunction()
