# Run by CPack after the install into its staging folder: the programs lose the sections that
# Debian's own packages strip beside the symbols (the compilers' .comment and the .note records).
file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*)
if(NOT programs)
    message(FATAL_ERROR "package_strip: no programs under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_PF_STRIP} --remove-section=.comment --remove-section=.note
                            ${program}
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "package_strip: ${CPACK_PF_STRIP} failed on ${program}")
    endif()
endforeach()
