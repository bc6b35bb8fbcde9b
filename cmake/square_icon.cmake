# cmake -DIN=picture.svg -DOUT=icon.svg -P square_icon.cmake: the picture on a square canvas,
# centred, as icon themes want it. The picture's root element has width, height and an integer
# viewBox "0 0 W H" of the same proportions.
file(READ ${IN} svg)
string(REGEX MATCH "<svg [^>]*>" root "${svg}")
if(NOT root MATCHES " width=\"([0-9]+)\" height=\"([0-9]+)\" viewBox=\"0 0 ([0-9]+) ([0-9]+)\"")
    message(FATAL_ERROR "${IN}: the root element has no width, height and viewBox \"0 0 W H\"")
endif()
set(width ${CMAKE_MATCH_3})
set(height ${CMAKE_MATCH_4})
if(width GREATER height)
    set(side ${width})
else()
    set(side ${height})
endif()
math(EXPR left "(${width} - ${side}) / 2")
math(EXPR top "(${height} - ${side}) / 2")
string(REGEX REPLACE " width=\"[0-9]+\" height=\"[0-9]+\" viewBox=\"[^\"]*\""
       " width=\"${side}\" height=\"${side}\" viewBox=\"${left} ${top} ${side} ${side}\""
       square "${root}")
string(REPLACE "${root}" "${square}" svg "${svg}")
file(WRITE ${OUT}.tmp "${svg}")
file(RENAME ${OUT}.tmp ${OUT})
