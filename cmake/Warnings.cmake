# Warnings for every target of the project: on, and treated as errors, so the build
# stays clean with g++, clang and mingw g++.
function(servicemgr_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference -Werror)
  endif()
endfunction()
