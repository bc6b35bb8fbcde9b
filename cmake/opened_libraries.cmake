# Libraries that the programs open at first use instead of linking: the build sees only their
# headers, and learns the file name to open (the soname) and the Debian package that holds it.

# pf_soname(<out> <library file>): the library's soname, read from its dynamic section.
function(pf_soname out file)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR NOT dump MATCHES "SONAME +([^ \n]+)")
        message(FATAL_ERROR "No soname in ${file}")
    endif()
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# pf_debian_library_package(<out> <soname>): the package name Debian gives a shared library,
# libfoo.so.4 -> libfoo4 and libfoo2.so.1 -> libfoo2-1.
function(pf_debian_library_package out soname)
    if(NOT soname MATCHES "^(.*)\\.so\\.([0-9]+)")
        message(FATAL_ERROR "Not a versioned soname: ${soname}")
    endif()
    set(stem ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    string(TOLOWER ${stem} stem)
    string(REPLACE "_" "-" stem ${stem})
    if(stem MATCHES "[0-9]$")
        set(${out} "${stem}-${version}" PARENT_SCOPE)
    else()
        set(${out} "${stem}${version}" PARENT_SCOPE)
    endif()
endfunction()

# pf_opened_library(<prefix> <pkg-config module>): finds the module; sets <prefix>_SONAME and
# <prefix>_PACKAGE, and the interface target pf_<prefix>_headers with its include folders and
# compile flags but no library to link.
function(pf_opened_library prefix module)
    pkg_check_modules(${prefix} REQUIRED ${module})
    list(GET ${prefix}_LINK_LIBRARIES 0 file)
    pf_soname(soname ${file})
    pf_debian_library_package(package ${soname})
    set(${prefix}_SONAME ${soname} PARENT_SCOPE)
    set(${prefix}_PACKAGE ${package} PARENT_SCOPE)
    string(TOLOWER ${prefix} name)
    add_library(pf_${name}_headers INTERFACE)
    target_include_directories(pf_${name}_headers INTERFACE ${${prefix}_INCLUDE_DIRS})
    target_compile_options(pf_${name}_headers INTERFACE ${${prefix}_CFLAGS_OTHER})
endfunction()
