# The SANE backend's own .deb, beside the library's, the -dev and the tools' packages: included by
# packaging/CMakeLists.txt before CPack. SANE's dispatcher (Debian's libsane1, which frontends load)
# finds the backend through /etc/sane.d/dll.d/norvex40.
list(APPEND CPACK_COMPONENTS_ALL sane)
set(CPACK_DEBIAN_SANE_PACKAGE_NAME libsane-norvex40)
set(CPACK_DEBIAN_SANE_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_SANE_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_SANE_PACKAGE_DEPENDS "${_n40_lib_package} (= ${PROJECT_VERSION}), libstdc++6, libgcc-s1, libc6")
set(CPACK_DEBIAN_SANE_PACKAGE_ENHANCES "libsane1")
set(CPACK_COMPONENT_SANE_DESCRIPTION "SANE backend of the Norvex40 scanners\n libsane-norvex40 lets every SANE application (simple-scan, XSane, gscan2pdf,\n scanimage, ...) scan with the Norvex40 family's sheet-fed scanners.")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/deb-sane/conffiles "${N40_SANE_CONFIG_DIR}/dll.d/norvex40\n")
set(CPACK_DEBIAN_SANE_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/deb-sane/conffiles)
