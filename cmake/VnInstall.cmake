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
if(TARGET vntsa)
  vn_install_program(vntsa)
endif()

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
# language folders, the components' demo data.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/host/data/ DESTINATION ${VN_INSTALL_PKGLIBDIR})
file(GLOB VN_INSTALL_LANGUAGE_FILES RELATIVE ${CMAKE_SOURCE_DIR}/resources CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/resources/*/timesrvr.txt)
foreach(file IN LISTS VN_INSTALL_LANGUAGE_FILES)
  get_filename_component(language ${file} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/${file} DESTINATION ${VN_INSTALL_PKGLIBDIR}/${language})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/platform/components/data/demo-data.json DESTINATION ${VN_INSTALL_PKGLIBDIR}
        RENAME VnSecurityDemo.json)

# The desktop's menu entry and its icon: vnhost starts from the menu as a desktop program.
install(FILES ${CMAKE_SOURCE_DIR}/platform/host/app/desktop/vnhost.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/platform/host/app/desktop/vnhost.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${VN_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${VN_INSTALL_DOCDIR}/docs PATTERN man EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/platform/components/README.md DESTINATION ${VN_INSTALL_DOCDIR}
        RENAME components.md)
install(FILES ${CMAKE_SOURCE_DIR}/platform/win32/vnreg/README.md DESTINATION ${VN_INSTALL_DOCDIR} RENAME vnreg.md)
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/vnhost.1 ${CMAKE_SOURCE_DIR}/docs/man/vnreg.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
