# One helper registers every test executable, so no test file is left unbuilt.
#
#   korvelin_add_test(NAME shared_tests LABELS shared [e2e]
#                     SOURCES a_test.cpp b_test.cpp main.cpp
#                     LIBS shared Qt6::Test
#                     [ENVIRONMENT "A=1;B=2"] [TIMEOUT seconds] [SHARDS n])
#
# A test executable may hold several Qt Test classes; it runs them all from its own main. One
# whose story could not run here (KORVELIN_SKIP_STORY) ends with 77 and CTest reports it skipped.
# With SHARDS n, CTest runs it as n tests (NAME_1 ... NAME_n), each with every n-th class, so that
# the classes of a long executable of end-to-end stories run side by side.
function(korvelin_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  # The precompiled set follows the highest layer the test links.
  set(layer core)
  foreach(lib shared websocket_client)
    if(lib IN_LIST T_LIBS)
      set(layer coro)
    endif()
  endforeach()
  foreach(lib korvelin_ui messenger_desktop messenger_desktop_app messenger_desktop_test_driver korvelin_testing_gui)
    if(lib IN_LIST T_LIBS)
      set(layer widgets)
    endif()
  endforeach()
  korvelin_precompile(${T_NAME} ${layer} test)
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  set(tests)
  if(T_SHARDS EQUAL 1)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    list(APPEND tests ${T_NAME})
  else()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(shard RANGE ${last})
      math(EXPR number "${shard} + 1")
      add_test(NAME ${T_NAME}_${number} COMMAND ${T_NAME} -shard ${shard}/${T_SHARDS})
      list(APPEND tests ${T_NAME}_${number})
    endforeach()
  endif()
  # The time-out only tells a hang: an executable holds many classes, and under the sanitizers on
  # a loaded machine (every test at once beside a build) one ran past five minutes while passing.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;KORVELIN_TEST_CERTS=${PROJECT_BINARY_DIR}/test-certs;KORVELIN_DEV_SERVICE=$<TARGET_FILE_DIR:korvelin-dev-service>/korvelin-dev-service")
  if(T_ENVIRONMENT)
    list(APPEND env ${T_ENVIRONMENT})
  endif()
  set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}"
                       SKIP_RETURN_CODE 77)
endfunction()
