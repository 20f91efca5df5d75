# Installation components and the Debian packages made of them.
#
# Every package is one install component. A directory that installs something puts it in its
# component (install(... COMPONENT <component>)) and declares the component's package once:
#
#   n40_package(<component> NAME <package> SECTION <section>
#               SUMMARY <one line, at most 80 characters>
#               DESCRIPTION <paragraph: lines of at most 79 characters, separated by \n>
#               [DEPENDS <dependency list>] [RECOMMENDS <list>] [SUGGESTS <list>]
#               [SHLIBDEPS ON|OFF]        dpkg-shlibdeps adds what the package's binaries link (default ON)
#               [CONFFILES <paths>]       installed paths below /etc that are the package's conffiles
#               [CONTROL <files>]         further control files (maintainer scripts, triggers)
#               [LDCONFIG_TRIGGER]        it holds a shared library in the linker's search path
#               [DEBUG_SYMBOLS])          a <package>-dbgsym package holds its binaries' debug symbols
#
# Each package carries the project's machine-readable copyright file and its changelog in
# share/doc/<package>/. Programs and modules are installed with n40_install_binaries() (run path,
# stripping and debug symbols), manual pages with n40_install_man_page() (compressed).
# packaging/CMakeLists.txt, added last, turns the declarations into cpack's settings (cpack -G DEB).
include_guard(GLOBAL)
include(GNUInstallDirs)

set(N40_PACKAGE_MAINTAINER "Norvex40 developers <packages@norvex40.example>" CACHE STRING
  "The Maintainer field of the Debian packages")
set(N40_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
# The library's package. A package of binaries that link the library names it in its DEPENDS,
# "${N40_LIBRARY_PACKAGE} (>= ${PROJECT_VERSION})": dpkg-shlibdeps cannot see a sibling package.
set(N40_LIBRARY_PACKAGE libnorvex40-${PROJECT_VERSION_MAJOR})

# The documentation every package carries, compressed once.
set(_n40_doc_dir ${PROJECT_BINARY_DIR}/packaging/doc)
add_custom_command(OUTPUT ${_n40_doc_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${N40_PACKAGING_DIR}/debian/changelog ${_n40_doc_dir}/changelog
  COMMAND gzip -9nf ${_n40_doc_dir}/changelog
  DEPENDS ${N40_PACKAGING_DIR}/debian/changelog VERBATIM)
add_custom_target(n40_package_doc ALL DEPENDS ${_n40_doc_dir}/changelog.gz)

# The changelog's latest entry is the version being built.
file(STRINGS ${N40_PACKAGING_DIR}/debian/changelog _n40_changelog_top LIMIT_COUNT 1)
if(NOT _n40_changelog_top MATCHES "^norvex40 \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: its first entry (${_n40_changelog_top}) is not version "
    "${PROJECT_VERSION}; add an entry for it")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${N40_PACKAGING_DIR}/debian/changelog)

function(n40_package component)
  cmake_parse_arguments(PARSE_ARGV 1 P "LDCONFIG_TRIGGER;DEBUG_SYMBOLS" "NAME;SECTION;SUMMARY;DESCRIPTION;SHLIBDEPS"
    "DEPENDS;RECOMMENDS;SUGGESTS;CONFFILES;CONTROL")
  foreach(_field NAME SECTION SUMMARY DESCRIPTION)
    if(NOT P_${_field})
      message(FATAL_ERROR "n40_package(${component}): ${_field} missing")
    endif()
  endforeach()
  string(LENGTH "${P_SUMMARY}" _length)
  if(_length GREATER 80)
    message(FATAL_ERROR "n40_package(${component}): the summary is longer than 80 characters")
  endif()
  if(NOT DEFINED P_SHLIBDEPS)
    set(P_SHLIBDEPS ON)
  endif()
  get_property(_known GLOBAL PROPERTY N40_PACKAGES)
  if(component IN_LIST _known)
    message(FATAL_ERROR "n40_package(${component}): declared twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY N40_PACKAGES ${component})

  # Control files: a conffiles list, the linker cache trigger.
  set(_control ${P_CONTROL})
  set(_dir ${PROJECT_BINARY_DIR}/packaging/control/${component})
  if(P_CONFFILES)
    list(JOIN P_CONFFILES "\n" _lines)
    file(WRITE ${_dir}/conffiles "${_lines}\n")
    list(APPEND _control ${_dir}/conffiles)
  endif()
  if(P_LDCONFIG_TRIGGER)
    file(WRITE ${_dir}/triggers "activate-noawait ldconfig\n")
    list(APPEND _control ${_dir}/triggers)
    # cpack writes a postinst and a postrm that run ldconfig for a library below /usr/lib unless the
    # control files name scripts of their own; naming ones that are never created (cpack reports them
    # as missing and leaves them out) keeps the trigger the only call, as Debian's own libraries have it.
    foreach(_script postinst postrm)
      set(_has_own OFF)
      foreach(_file IN LISTS P_CONTROL)
        get_filename_component(_name ${_file} NAME)
        if(_name STREQUAL _script)
          set(_has_own ON)
        endif()
      endforeach()
      if(NOT _has_own)
        list(APPEND _control ${_dir}/none/${_script})
      endif()
    endforeach()
  endif()

  # cpack indents the paragraph's lines by one space.
  string(REPLACE ";" "," _lines "${P_DESCRIPTION}")
  string(REPLACE "\n" ";" _lines "${_lines}")
  foreach(_line IN LISTS _lines)
    string(LENGTH "${_line}" _length)
    if(_length GREATER 79)
      message(FATAL_ERROR "n40_package(${component}): a description line is longer than 79 characters: ${_line}")
    endif()
  endforeach()
  set(_description "${P_SUMMARY}\n${P_DESCRIPTION}")

  foreach(_field NAME SECTION SHLIBDEPS DEPENDS RECOMMENDS SUGGESTS)
    list(JOIN P_${_field} ", " _value)
    set_property(GLOBAL PROPERTY N40_PACKAGE_${component}_${_field} "${_value}")
  endforeach()
  set_property(GLOBAL PROPERTY N40_PACKAGE_${component}_DESCRIPTION "${_description}")
  set_property(GLOBAL PROPERTY N40_PACKAGE_${component}_CONTROL "${_control}")

  # A debug-symbol package is made only as a package: a plain installation leaves it out.
  set(_only_packaged "")
  if(component MATCHES "-debug$")
    set(_only_packaged EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${N40_PACKAGING_DIR}/debian/copyright ${_n40_doc_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${P_NAME} COMPONENT ${component} ${_only_packaged})
  if(P_DEBUG_SYMBOLS)
    n40_package(${component}-debug NAME ${P_NAME}-dbgsym SECTION debug SHLIBDEPS OFF
      DEPENDS "${P_NAME} (= ${PROJECT_VERSION})"
      SUMMARY "debug symbols for ${P_NAME}"
      DESCRIPTION "The debug symbols of the binaries in ${P_NAME}, which debuggers find by\neach binary's build ID in /usr/lib/debug/.build-id.")
  endif()
endfunction()

# Where installed programs and modules find the library: installed below /usr, the system's linker
# paths (packages carry no run path); installed anywhere else (a private prefix, a staging folder),
# the library folder relative to their own, so that the prefix works and may move.
option(N40_INSTALL_RUNPATH "Installed programs find the library relative to their own folder, unless installed below /usr" ON)

# n40_install_binaries(<component> DESTINATION <folder below the prefix> TARGETS <targets> [NO_RUNPATH]):
# executables, shared libraries or loadable modules of a package. NO_RUNPATH: they do not link the
# library (or lie beside it).
function(n40_install_binaries component)
  cmake_parse_arguments(PARSE_ARGV 1 P "NO_RUNPATH" "DESTINATION" "TARGETS")
  foreach(_target IN LISTS P_TARGETS)
    install(TARGETS ${_target} RUNTIME DESTINATION ${P_DESTINATION} COMPONENT ${component}
      LIBRARY DESTINATION ${P_DESTINATION} COMPONENT ${component})
    if(P_NO_RUNPATH)
      n40_installed_binary(${component} ${_target} ${P_DESTINATION} NO_RUNPATH)
    else()
      n40_installed_binary(${component} ${_target} ${P_DESTINATION})
    endif()
  endforeach()
endfunction()

# n40_installed_binary(<component> <target> <folder below the prefix> [NO_RUNPATH]): what a binary that
# an install(TARGETS) of the component puts there gets when installed: its run path (above), and in
# a package (cpack strips) no comment sections, with its debug symbols in the -dbgsym package.
function(n40_installed_binary component target destination)
  cmake_parse_arguments(PARSE_ARGV 3 P "NO_RUNPATH" "" "")
  set(_file "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>")
  set(_code "")
  if(N40_INSTALL_RUNPATH AND NOT P_NO_RUNPATH AND NOT IS_ABSOLUTE "${destination}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    file(RELATIVE_PATH _up /n40/${destination} /n40/${CMAKE_INSTALL_LIBDIR})
    set(_runpath "$ORIGIN")
    if(_up)
      string(APPEND _runpath "/${_up}")
    endif()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${_runpath}")
    # The prefix is known only when installing (cmake --install --prefix, cpack).
    string(APPEND _code "
      if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        file(RPATH_REMOVE FILE \"${_file}\")
      endif()")
  endif()
  # What Debian's own packages leave out of a stripped binary.
  get_target_property(_type ${target} TYPE)
  set(_strip --remove-section=.comment --remove-section=.note)
  if(NOT _type STREQUAL "EXECUTABLE")
    list(APPEND _strip --strip-unneeded)
  endif()
  string(APPEND _code "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" ${_strip} \"${_file}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  install(CODE "${_code}" COMPONENT ${component})

  # The debug symbols of the build tree's binary, under its build ID (the stripped one keeps it), in
  # the component <component>-debug (cpack keeps a folder of its own named <component>-dbgsym):
  # packaged when the component's package asks for DEBUG_SYMBOLS, and installed only then.
  install(CODE "
    execute_process(COMMAND \"${CMAKE_READELF}\" -n \"$<TARGET_FILE:${target}>\" OUTPUT_VARIABLE _notes
      COMMAND_ERROR_IS_FATAL ANY)
    if(NOT _notes MATCHES \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\")
      message(FATAL_ERROR \"$<TARGET_FILE:${target}>: no build ID\")
    endif()
    set(_debug \"\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}/\${CMAKE_MATCH_2}.debug\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug --compress-debug-sections
      \"$<TARGET_FILE:${target}>\" \"\$ENV{DESTDIR}\${_debug}\" COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD \"\$ENV{DESTDIR}\${_debug}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${_debug}\")" COMPONENT ${component}-debug EXCLUDE_FROM_ALL)
endfunction()

# n40_install_man_page(<component> <page> [DEPENDS <targets>]): the page (a file named NAME.SECTION,
# in the source tree, or in the build tree made by the DEPENDS targets) compressed as Debian wants
# it, into man<SECTION>.
function(n40_install_man_page component page)
  cmake_parse_arguments(PARSE_ARGV 2 P "" "" "DEPENDS")
  get_filename_component(_name ${page} NAME)
  if(NOT _name MATCHES "\\.([1-9])$")
    message(FATAL_ERROR "n40_install_man_page: ${page} is not named NAME.SECTION")
  endif()
  set(_section ${CMAKE_MATCH_1})
  set(_out ${PROJECT_BINARY_DIR}/packaging/man/${_name}.gz)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${PROJECT_BINARY_DIR}/packaging/man/${_name}
    COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/man/${_name}
    DEPENDS ${page} ${P_DEPENDS} VERBATIM)
  string(MAKE_C_IDENTIFIER "n40_man_${_name}" _target)
  add_custom_target(${_target} ALL DEPENDS ${_out})
  install(FILES ${_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section} COMPONENT ${component})
endfunction()
