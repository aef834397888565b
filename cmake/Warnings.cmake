# Warnings for every target of the project: on, and treated as errors, so the build
# stays clean with g++, clang and mingw g++. With clang the lock contracts written at the
# code (service/locks/thread_annotations.h) are checked as well.
function(servicemgr_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference -Werror)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${target} PRIVATE -Wthread-safety)
    endif()
  endif()
endfunction()
