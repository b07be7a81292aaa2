# Precompiled headers: each target compiles its layer's set of common headers once instead of in
# every file (KORVELIN_PCH, on by default). A target's set must only name headers its own links
# provide, hence one set per layer.
#
#   korvelin_precompile(TARGET core|coro|widgets [test])
option(KORVELIN_PCH "Precompile the common Qt and library headers of each target" ON)

if(KORVELIN_PCH AND CMAKE_CXX_COMPILER_LAUNCHER)
  # The compiler cache may serve files built with a precompiled header only when told that the
  # header's time stamps and the __DATE__-like macros do not change what is compiled.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

function(korvelin_precompile target layer)
  if(NOT KORVELIN_PCH)
    return()
  endif()
  set(headers "${PROJECT_SOURCE_DIR}/cmake/pch/${layer}.h")
  if(ARGN STREQUAL "test")
    list(APPEND headers "${PROJECT_SOURCE_DIR}/cmake/pch/test.h")
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
