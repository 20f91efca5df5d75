# The norvex40-escl package beside the others (included by packaging/CMakeLists.txt before CPack):
# the server, its unit, account, udev rule and manual page, with its maintainer scripts.
list(APPEND CPACK_COMPONENTS_ALL escl)
set(CPACK_DEBIAN_ESCL_PACKAGE_NAME norvex40-escl)
set(CPACK_DEBIAN_ESCL_PACKAGE_SECTION graphics)
# Named, as for the tools: dpkg-shlibdeps cannot see the sibling library package.
set(CPACK_DEBIAN_ESCL_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_ESCL_PACKAGE_DEPENDS
  "${_n40_lib_package} (= ${PROJECT_VERSION}), libmicrohttpd12, libpugixml1v5, libavahi-client3, libjpeg62-turbo, libhpdf-2.3.0, zlib1g, libpng16-16, libstdc++6, libc6")
set(CPACK_DEBIAN_ESCL_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_COMPONENT_ESCL_DESCRIPTION "Norvex40 network scanner server\n norvex40-escl serves a Norvex40 scanner to the network as an eSCL\n (AirScan) scanner, announced by mDNS, with a web page for browsers,\n and its hardened systemd unit.")
set(CPACK_DEBIAN_ESCL_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm)
