# The package's maintainer, in its control file and changelog; a distributor names their own.
set(VN_PACKAGE_MAINTAINER "VnSecOpt developers <vnsecopt-devel@vnsecopt.example>"
    CACHE STRING "Name and address of the package's maintainer")
# The changelog (each entry dated when it was written), compressed without a name or time inside.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
set(VN_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/debian/changelog.gz)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog OUTPUT_FILE ${VN_CHANGELOG_GZ}
                COMMAND_ERROR_IS_FATAL ANY)

# What `cmake --install` puts where. Tests, benchmarks and test-only libraries have no rule here
# and so are not installed.

# A library the programs link or load: stand-in libraries, resource modules, the module.
function(vn_install_library target)
  install(TARGETS ${target} LIBRARY DESTINATION ${VN_INSTALL_PKGLIBDIR})
endfunction()

# A component library (registered for the machine by the package's post-install step).
function(vn_install_component target)
  vn_install_library(${target})
endfunction()

# A program: in the private folder, with a relative link in bin/ (the programs find their files
# through their real path, not the link's).
function(vn_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${VN_INSTALL_PKGLIBDIR})
  file(RELATIVE_PATH target_dir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/vnsecopt)
  set(link ${CMAKE_BINARY_DIR}/install-links/${target})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
  file(CREATE_LINK ${target_dir}/${target} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

vn_install_program(vnhost)
vn_install_program(vnreg)
# The local time-stamp service and the demo database's maker serve the demo script (`tsa start`,
# `component real demo`), which finds them beside the program: private, not on the PATH.
if(TARGET vntsa)
  install(TARGETS vntsa RUNTIME DESTINATION ${VN_INSTALL_PKGLIBDIR})
endif()
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/make-nssdb.sh DESTINATION ${VN_INSTALL_PKGLIBDIR})

foreach(library vnwin32 vnclasslib vnhostcore KrApplicationFrame VnHostRes VnSecOptRes VnSecOpt)
  vn_install_library(${library})
endforeach()

# The simulated components and, where they are built, the real ones.
foreach(component VnDigitalIdStore VnProviderCatalog VnNssDigitalIdStore VnCryptoProviderCatalog)
  if(TARGET ${component})
    vn_install_component(${component})
  endif()
endforeach()

# Data beside the programs and the module: the host's help, tool tips and task dialogs, the
# components' demo data.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/host/data/ DESTINATION ${VN_INSTALL_PKGLIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/platform/components/data/demo-data.json DESTINATION ${VN_INSTALL_PKGLIBDIR}
        RENAME VnSecurityDemo.json)

# Configuration an administrator edits lives in the configuration folder (/etc/vnsecopt for the
# /usr prefix, /etc/opt/NAME for /opt/NAME, else PREFIX/etc/vnsecopt); the places the module and
# the components read (the language folder's timesrvr.txt, the anchors beside the components) are
# links to it. The folder follows the prefix given at install time, so it is worked out then.
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(VN_ETC /etc/vnsecopt)
  elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/[^/]+$")
    set(VN_ETC /etc${CMAKE_INSTALL_PREFIX})
  else()
    set(VN_ETC ${CMAKE_INSTALL_PREFIX}/etc/vnsecopt)
  endif()
]])
# vn_install_config(SOURCE NAME LINK): SOURCE as NAME in the configuration folder, with a link to it
# at LINK (relative to the private folder). file(INSTALL) adds DESTDIR itself, CREATE_LINK does not.
function(vn_install_config source name link)
  install(CODE "
    file(INSTALL DESTINATION \"\${VN_ETC}\" TYPE FILE FILES \"${source}\" RENAME ${name})
    set(vn_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VN_INSTALL_PKGLIBDIR}/${link}\")
    get_filename_component(vn_link_dir \"\${vn_link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${vn_link_dir}\")
    message(STATUS \"Installing: \${vn_link} -> \${VN_ETC}/${name}\")
    file(CREATE_LINK \"\${VN_ETC}/${name}\" \"\${vn_link}\" SYMBOLIC)
  ")
endfunction()
# The server list of the default language; another language's list stays in its folder.
file(GLOB VN_INSTALL_LANGUAGE_FILES RELATIVE ${CMAKE_SOURCE_DIR}/resources CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/resources/*/timesrvr.txt)
foreach(file IN LISTS VN_INSTALL_LANGUAGE_FILES)
  get_filename_component(language ${file} DIRECTORY)
  if(language STREQUAL "en-US")
    vn_install_config(${CMAKE_SOURCE_DIR}/resources/${file} timesrvr.txt ${file})
  else()
    install(FILES ${CMAKE_SOURCE_DIR}/resources/${file} DESTINATION ${VN_INSTALL_PKGLIBDIR}/${language})
  endif()
endforeach()
vn_install_config(${CMAKE_SOURCE_DIR}/platform/components/timestamp/VnTimeStampAnchors.pem VnTimeStampAnchors.pem
                  VnTimeStampAnchors.pem)

# The demo script, run from where it is installed (vnhost --script .../demo.vnh --shot DIR).
install(FILES ${CMAKE_SOURCE_DIR}/docs/demo.vnh DESTINATION ${VN_INSTALL_DATADIR})

# Documentation: the README and docs/ (the manual pages and the scripts go elsewhere or nowhere), the
# package's copyright and changelog.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${VN_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${VN_INSTALL_DOCDIR}/docs PATTERN man EXCLUDE
        PATTERN *.vnh EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/platform/components/README.md DESTINATION ${VN_INSTALL_DOCDIR}
        RENAME components.md)
install(FILES ${CMAKE_SOURCE_DIR}/platform/win32/vnreg/README.md DESTINATION ${VN_INSTALL_DOCDIR} RENAME vnreg.md)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${VN_CHANGELOG_GZ} DESTINATION ${VN_INSTALL_DOCDIR})
install(FILES ${VN_MAN_DIR}/vnhost.1.gz ${VN_MAN_DIR}/vnreg.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A stripped installation (the package's) loses the compiler's notes too, as Debian's own
# binaries do; the files are the ELF ones of the private folder.
install(CODE "set(VN_OBJCOPY \"${CMAKE_OBJCOPY}\")\nset(VN_PKGLIBDIR \"${VN_INSTALL_PKGLIBDIR}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP AND VN_OBJCOPY)
    file(GLOB vn_files LIST_DIRECTORIES false "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VN_PKGLIBDIR}/*")
    foreach(vn_file IN LISTS vn_files)
      if(NOT IS_SYMLINK "${vn_file}")
        file(READ "${vn_file}" vn_magic LIMIT 4 HEX)
        if(vn_magic STREQUAL "7f454c46")
          execute_process(COMMAND "${VN_OBJCOPY}" --remove-section=.comment "${vn_file}" COMMAND_ERROR_IS_FATAL ANY)
        endif()
      endif()
    endforeach()
  endif()
]])
