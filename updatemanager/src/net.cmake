# Talking to the server: the TLS set-up, the HTTP transfer, the resources API and the background downloader.

set(UPDATER_DEFAULT_SERVER_URL "https://resources.corvane.com" CACHE STRING
    "Resources server used when the command line names none")
set(UPDATER_AFFINITY_HEADER "Res-Affinity" CACHE STRING
    "Name of the header that carries the command line's affinity")
set(UPDATER_BUILTIN_CA_FILE "" CACHE FILEPATH
    "PEM file of certificate authorities built into the program (trusted besides the system's); may be empty")
set(UPDATER_HTTP_CONNECT_TIMEOUT 30 CACHE STRING "Seconds allowed to connect to a server")
set(UPDATER_HTTP_TIMEOUT 60 CACHE STRING "Seconds allowed for each send or receive on a connection")

# The values become C++ string literals in generated headers; the sources encipher them at compile time,
# so only enciphered bytes reach the program.
function(updater_cxx_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(UM_NET_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated)
updater_cxx_literal(url_literal "${UPDATER_DEFAULT_SERVER_URL}")
updater_cxx_literal(header_literal "${UPDATER_AFFINITY_HEADER}")
file(WRITE ${UM_NET_GENERATED}/BuiltInTextValues.h.in
  "#pragma once\n#define UPDATER_DEFAULT_SERVER_URL ${url_literal}\n#define UPDATER_AFFINITY_HEADER ${header_literal}\n")
configure_file(${UM_NET_GENERATED}/BuiltInTextValues.h.in ${UM_NET_GENERATED}/updatemanager/BuiltInTextValues.h
               COPYONLY)

set(certificate_lines "")
if(UPDATER_BUILTIN_CA_FILE)
  if(NOT EXISTS "${UPDATER_BUILTIN_CA_FILE}")
    message(FATAL_ERROR "UPDATER_BUILTIN_CA_FILE names a missing file: ${UPDATER_BUILTIN_CA_FILE}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${UPDATER_BUILTIN_CA_FILE}")
  file(READ "${UPDATER_BUILTIN_CA_FILE}" bundle)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certificates "${bundle}")
  set(n 0)
  foreach(certificate IN LISTS certificates)
    updater_cxx_literal(literal "${certificate}\n")
    string(APPEND certificate_lines " \\\n  X(${n}, ${literal})")
    math(EXPR n "${n} + 1")
  endforeach()
endif()
file(WRITE ${UM_NET_GENERATED}/BuiltInCertificateTexts.h.in
  "#pragma once\n#define UPDATER_BUILTIN_CERTIFICATES(X)${certificate_lines}\n")
configure_file(${UM_NET_GENERATED}/BuiltInCertificateTexts.h.in
               ${UM_NET_GENERATED}/updatemanager/BuiltInCertificateTexts.h COPYONLY)

add_library(um_net STATIC
  ${CMAKE_CURRENT_LIST_DIR}/BackgroundDownloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BuiltInCertificates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BuiltInTexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpTimeouts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoggedUrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MyEmptyPassphraseHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MyRejectCertificateHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReleaseNotesFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResourcesApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSLContextInitializer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SocketBodyBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StdioFileBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextCipher.cpp
)
target_include_directories(um_net PUBLIC ${PROJECT_SOURCE_DIR} PRIVATE ${UM_NET_GENERATED})
target_compile_definitions(um_net PRIVATE
  UPDATER_HTTP_CONNECT_TIMEOUT=${UPDATER_HTTP_CONNECT_TIMEOUT}
  UPDATER_HTTP_TIMEOUT=${UPDATER_HTTP_TIMEOUT})
target_link_libraries(um_net PUBLIC um_model basictools Poco::Net Poco::NetSSL Poco::Crypto Poco::Util
                      Poco::Foundation OpenSSL::SSL OpenSSL::Crypto Boost::boost Boost::filesystem
                      Threads::Threads)
updater_warnings(um_net)
set_property(GLOBAL APPEND PROPERTY UPDATEMANAGER_AREAS um_net)
