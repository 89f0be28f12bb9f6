# Finds the LibreOffice SDK of Debian's libreoffice-dev (and libreoffice-dev-common): the
# IDL compiler unoidl-write, the C++ header generator cppumaker, the UNO C++ headers and
# link libraries, and the office's type libraries that our types build on.
#
# Sets LibreOfficeSDK_FOUND, LIBREOFFICE_UNOIDL_WRITE, LIBREOFFICE_CPPUMAKER,
# LIBREOFFICE_TYPES_RDB, LIBREOFFICE_OFFAPI_RDB and the imported target LibreOffice::uno.

set(_lo_sdk_hints /usr/lib/libreoffice/sdk)
set(_lo_program_hints /usr/lib/libreoffice/program)

find_program(LIBREOFFICE_UNOIDL_WRITE unoidl-write HINTS ${_lo_sdk_hints}/bin NO_DEFAULT_PATH)
find_program(LIBREOFFICE_CPPUMAKER cppumaker HINTS ${_lo_sdk_hints}/bin NO_DEFAULT_PATH)
find_path(LIBREOFFICE_INCLUDE_DIR cppuhelper/implementationentry.hxx PATH_SUFFIXES libreoffice)
find_file(LIBREOFFICE_TYPES_RDB types.rdb HINTS ${_lo_program_hints} NO_DEFAULT_PATH)
find_file(LIBREOFFICE_OFFAPI_RDB offapi.rdb HINTS ${_lo_program_hints}/types NO_DEFAULT_PATH)
foreach(_lo_lib cppuhelpergcc3 cppu sal)
  find_library(LIBREOFFICE_UNO_${_lo_lib}_LIBRARY uno_${_lo_lib} HINTS ${_lo_sdk_hints}/lib NO_DEFAULT_PATH)
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibreOfficeSDK
  REQUIRED_VARS LIBREOFFICE_UNOIDL_WRITE LIBREOFFICE_CPPUMAKER LIBREOFFICE_INCLUDE_DIR LIBREOFFICE_TYPES_RDB
    LIBREOFFICE_OFFAPI_RDB LIBREOFFICE_UNO_cppuhelpergcc3_LIBRARY LIBREOFFICE_UNO_cppu_LIBRARY
    LIBREOFFICE_UNO_sal_LIBRARY)

if(LibreOfficeSDK_FOUND AND NOT TARGET LibreOffice::uno)
  add_library(LibreOffice::uno INTERFACE IMPORTED)
  # The SDK's headers are not written for our warning flags: include them as system headers.
  set_target_properties(LibreOffice::uno PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${LIBREOFFICE_INCLUDE_DIR}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${LIBREOFFICE_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS "LINUX;UNX;CPPU_ENV=gcc3"
    INTERFACE_LINK_LIBRARIES
      "${LIBREOFFICE_UNO_cppuhelpergcc3_LIBRARY};${LIBREOFFICE_UNO_cppu_LIBRARY};${LIBREOFFICE_UNO_sal_LIBRARY}")
endif()
