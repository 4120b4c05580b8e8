# Every library the project uses, found once for all folders.
set(CMAKE_AUTOMOC OFF)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Sql Network WebSockets Test DBus X11Extras)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The X server's own calls, where Qt has none: a window's hints before it is mapped.
pkg_check_modules(X11XCB REQUIRED IMPORTED_TARGET xcb)

# KCP's C sources are fetched (pinned and checked) by scripts/fetch-kcp into the build tree.
set(KCP_SOURCE_DIR ${CMAKE_BINARY_DIR}/third_party/kcp)
if(NOT EXISTS ${KCP_SOURCE_DIR}/ikcp.c)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-kcp ${KCP_SOURCE_DIR}
                  RESULT_VARIABLE kcp_result)
  if(NOT kcp_result EQUAL 0)
    message(FATAL_ERROR "could not fetch the pinned KCP sources")
  endif()
endif()
