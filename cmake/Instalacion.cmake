# Installation: the program, its window module, the systemd unit and the desktop entry; CPack
# makes a Debian package of the same files. kestavo-sim, the load generator, stays in the build
# folder: a receiver's machine has no use for a forger of alarms.
install(TARGETS kestavo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestavo\")")
install(TARGETS kestavo-ventana LIBRARY DESTINATION ${KESTAVO_DIR_MODULO})

set(KESTAVO_USUARIO kestavo)
set(KESTAVO_DATOS /var/lib/kestavo)
configure_file(paquete/kestavo.service.in kestavo.service @ONLY)
configure_file(paquete/kestavo.desktop.in kestavo.desktop @ONLY)
# Under the prefix, so that /usr (the package) puts it in /usr/lib/systemd/system.
install(FILES ${CMAKE_BINARY_DIR}/kestavo.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_BINARY_DIR}/kestavo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestavo <soporte@kestavo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Virtual alarm receiver: SIA DC-09 and NTCOM in, Sur-Gard System III out")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The SQLite driver is a Qt plug-in, which no library dependency reveals.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~), libqt6sql6-sqlite")
configure_file(paquete/postinst.in paquete/postinst @ONLY)
configure_file(paquete/prerm.in paquete/prerm @ONLY)
configure_file(paquete/postrm.in paquete/postrm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/paquete/postinst ${CMAKE_BINARY_DIR}/paquete/prerm ${CMAKE_BINARY_DIR}/paquete/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
