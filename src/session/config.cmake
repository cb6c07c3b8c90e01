# Build-time connection settings: the VORN_* cache variables are written into a
# generated source (vorn_config.cpp) that implements the vorn_config functions.
# The password is stored there XOR-ed with a fixed key, as a byte array, and
# decoded only when vorn_config::dbPassword() is called, so neither the generated
# source nor the binary holds it as a plain literal.
# Sets VORN_CONFIG_SOURCE to the generated file.

if(NOT VORN_DIRECTORY_PORT MATCHES "^[0-9]+$" OR VORN_DIRECTORY_PORT GREATER 65535
   OR VORN_DIRECTORY_PORT LESS 1)
  message(FATAL_ERROR "VORN_DIRECTORY_PORT must be a port number, not '${VORN_DIRECTORY_PORT}'")
endif()

# A C++ string literal holding text (backslashes and double quotes escaped).
function(vorn_c_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

if(NOT VORN_ANSWER_TIMEOUT MATCHES "^[0-9]+$" OR VORN_ANSWER_TIMEOUT LESS 1)
  message(FATAL_ERROR "VORN_ANSWER_TIMEOUT must be a number of seconds, not '${VORN_ANSWER_TIMEOUT}'")
endif()

# The directory's certificate authority, when one is pinned: the PEM text goes into the
# program, so the file is needed only at build time.
set(VORN_CONFIG_DIRECTORY_CA_TEXT "")
if(NOT VORN_DIRECTORY_CA STREQUAL "")
  if(NOT EXISTS "${VORN_DIRECTORY_CA}")
    message(FATAL_ERROR "VORN_DIRECTORY_CA: no file '${VORN_DIRECTORY_CA}'")
  endif()
  file(READ "${VORN_DIRECTORY_CA}" VORN_CONFIG_DIRECTORY_CA_TEXT)
  if(NOT VORN_CONFIG_DIRECTORY_CA_TEXT MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "VORN_DIRECTORY_CA: '${VORN_DIRECTORY_CA}' holds no PEM certificate")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VORN_DIRECTORY_CA}")
endif()

# The key: the bytes of the SHA-256 of a fixed phrase, repeated as needed.
string(SHA256 _vorn_key "wVORN connection settings")
string(LENGTH "${_vorn_key}" _vorn_key_hex_len)
string(HEX "${VORN_DB_PASSWORD}" _vorn_pw_hex)
string(LENGTH "${_vorn_pw_hex}" _vorn_pw_hex_len)
set(VORN_CONFIG_PASSWORD_BYTES "")
set(VORN_CONFIG_PASSWORD_LENGTH 0)
set(VORN_CONFIG_KEY_BYTES "")
foreach(_k RANGE 0 62 2)
  string(SUBSTRING "${_vorn_key}" ${_k} 2 _kb)
  string(APPEND VORN_CONFIG_KEY_BYTES "0x${_kb}, ")
endforeach()
if(_vorn_pw_hex_len GREATER 0)
  math(EXPR _last "${_vorn_pw_hex_len} - 2")
  foreach(_i RANGE 0 ${_last} 2)
    string(SUBSTRING "${_vorn_pw_hex}" ${_i} 2 _pb)
    math(EXPR _ki "${_i} % ${_vorn_key_hex_len}")
    string(SUBSTRING "${_vorn_key}" ${_ki} 2 _kb)
    math(EXPR _x "0x${_pb} ^ 0x${_kb}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND VORN_CONFIG_PASSWORD_BYTES "${_x}, ")
    math(EXPR VORN_CONFIG_PASSWORD_LENGTH "${VORN_CONFIG_PASSWORD_LENGTH} + 1")
  endforeach()
endif()

vorn_c_string(VORN_CONFIG_DIRECTORY_HOST "${VORN_DIRECTORY_HOST}")
vorn_c_string(VORN_CONFIG_COMPANY_HOST "${VORN_COMPANY_HOST}")
vorn_c_string(VORN_CONFIG_DB_USER "${VORN_DB_USER}")
set(VORN_CONFIG_DIRECTORY_PORT "${VORN_DIRECTORY_PORT}")
vorn_c_string(VORN_CONFIG_DIRECTORY_CA "${VORN_CONFIG_DIRECTORY_CA_TEXT}")
set(VORN_CONFIG_ANSWER_TIMEOUT "${VORN_ANSWER_TIMEOUT}")

set(VORN_CONFIG_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/vorn_config.cpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorn_config.cpp.in ${VORN_CONFIG_SOURCE} @ONLY)
unset(VORN_CONFIG_PASSWORD_BYTES)
