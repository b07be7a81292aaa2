# Precompiled headers: each target compiles its layer's set of common headers once instead of in
# every file (KORVELIN_PCH, on by default). A target's set must only name headers its own links
# provide, hence one set per layer.
#
# Above the core layer, the targets of one folder that want the same set share one compiled header:
# a small target of its own compiles it, and theirs use its file. A compiled header is hundreds of
# megabytes under the sanitizers, and one per test executable made most of the test build's size.
# The compiler takes a compiled header only where every macro it was made with is defined alike and
# no macro it tests is defined besides: the sharing target therefore has only the definitions of
# the layer's Qt modules (and of Qt Test, which names the folder a test is built in), which every
# target of the layer has too, and a target's own definitions are macros the set does not test.
# Where that fails the build stops with the compiler's reason; it never compiles without the set.
# Targets of the core layer have no common set of Qt modules (some use the network, some not) and
# keep one each.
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
  if(layer STREQUAL "core")
    target_precompile_headers(${target} PRIVATE ${headers})
    return()
  endif()
  set(modules Qt6::Core Qt6::Network QCoro6::Core nlohmann_json::nlohmann_json)
  if(layer STREQUAL "widgets")
    list(APPEND modules Qt6::Widgets)
  endif()
  set(kind ${layer})
  if(ARGN STREQUAL "test")
    list(APPEND modules Qt6::Test)
    string(APPEND kind _test)
  endif()
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(MAKE_C_IDENTIFIER "${folder}" folder)
  set(owner korvelin_pch_${kind}_${folder})
  if(NOT TARGET ${owner})
    add_library(${owner} OBJECT "${PROJECT_SOURCE_DIR}/cmake/pch/owner.cpp")
    set_target_properties(${owner} PROPERTIES AUTOMOC OFF)
    target_link_libraries(${owner} PRIVATE ${modules})
    target_precompile_headers(${owner} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()
