# Libraries of the terminal host: libtelnet and libsodium for the host
# library (telnet codec, account hashes), Asio (header-only) for the server
# alone: the host library holds no sockets and no threads.
pkg_check_modules(LIBTELNET REQUIRED IMPORTED_TARGET libtelnet)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)

target_link_libraries(tessera_host PRIVATE PkgConfig::LIBTELNET PkgConfig::SODIUM)

target_include_directories(tessera_server PUBLIC ${ASIO_INCLUDE_DIR})
target_compile_definitions(tessera_server PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
# libsystemd for the service manager's notifications (a no-op outside a service).
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(tessera_server PUBLIC tidings_cslink PRIVATE PkgConfig::SODIUM PkgConfig::SQLITE3 PkgConfig::LIBSYSTEMD PkgConfig::LIBSSH)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/server/tests)

# Tests of the terminal host reach the library's own headers only; the
# end-to-end tests start the real server, so they depend on it.
foreach(t host_e2e_test host_e2e_services_test host_menu_test host_accounts_test host_telnet_test
          host_store_check_test host_door_test host_start_test host_log_test host_service_test host_ssh_test
          host_shared_hosts_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE PkgConfig::SODIUM)
    if(TARGET tessera)
      add_dependencies(${t} tessera)
      target_compile_definitions(${t} PRIVATE TESSERA_BIN="$<TARGET_FILE:tessera>")
    endif()
  endif()
endforeach()

if(TARGET host_door_test)
  target_link_libraries(host_door_test PRIVATE tidings_cslink)
endif()

if(TARGET host_service_test)
  target_compile_definitions(host_service_test PRIVATE TIDINGS_UNIT="${CMAKE_SOURCE_DIR}/packaging/tidings@.service")
endif()
