# Where an installation puts things. The programs, the module, the components and the stand-in
# libraries share one private folder, as in the build tree, so they find each other and their data
# beside the program; bin/ holds links to the programs.
include(GNUInstallDirs)
set(VN_INSTALL_PKGLIBDIR ${CMAKE_INSTALL_LIBDIR}/vnsecopt)
set(VN_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vnsecopt)
set(VN_INSTALL_DATADIR ${CMAKE_INSTALL_DATAROOTDIR}/vnsecopt)
# Set before any target exists, so every installed binary looks for its libraries beside itself.
set(CMAKE_INSTALL_RPATH "$ORIGIN")
