# cmake -DFOLDER=<src folder> -DSTAMP=<file> -P check_includes.cmake
# A quoted include is searched next to the including file first, so "../filter/x.h" would reach
# past the include roots; no source of a library may climb out of its folder or name an absolute
# path.
file(GLOB files ${FOLDER}/*.h ${FOLDER}/*.cpp)
set(bad "")
foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](/|[^\">]*\\.\\.)")
    foreach(line ${lines})
        string(APPEND bad "\n  ${file}: ${line}")
    endforeach()
endforeach()
if(bad)
    message(FATAL_ERROR "Includes that reach past the layers:${bad}")
endif()
file(TOUCH ${STAMP})
