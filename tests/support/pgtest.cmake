# vorn_pgtest: helpers for the tests that talk to PostgreSQL (see pgtest.h).
add_library(vorn_pgtest STATIC ${CMAKE_CURRENT_LIST_DIR}/pgtest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/silent_server.cpp)
target_include_directories(vorn_pgtest PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vorn_pgtest PRIVATE PostgreSQL::PostgreSQL vorn_test_portable)
target_compile_definitions(vorn_pgtest PRIVATE VORN_PG_LOCAL="${VORN_TEST_ROOT}${PROJECT_SOURCE_DIR}/scripts/pg-local")
if(WIN32)
  target_link_libraries(vorn_pgtest PRIVATE ws2_32)
endif()
