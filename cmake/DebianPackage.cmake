# `cpack -G DEB` in the build folder: a Debian package of what `cmake --install` installs, under
# /usr. Its dependencies are the shared libraries that the program links (dpkg-shlibdeps) and the
# packages of what it loads at run time, which linking does not show.
set(CPACK_PACKAGE_NAME quorlfennet)
set(CPACK_PACKAGE_VENDOR "The Quorl Fennet developers")
set(CPACK_PACKAGE_CONTACT "The Quorl Fennet developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion that answers questions about the screen")
set(CPACK_PACKAGE_DESCRIPTION
    "A question typed into the tray panel or spoken with push-to-talk goes, with a picture of the
screen under the mouse, to a local worker; the reply streams back into the panel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# (Qt's X11 platform plugin and its GIF and JPEG readers come with libqt6gui6, which linking shows.)
set(quorlfennet_runtime_packages
  # the QML modules that the views import
  qml6-module-qtquick qml6-module-qtquick-templates
  qml6-module-qtquick-window qml6-module-qtquick-layouts qml6-module-qtqml-workerscript
  # the speech recognizer, opened when it is first used, and its US English model
  libpocketsphinx3 pocketsphinx-en-us
  # the symbol images
  fonts-material-design-icons-iconfont
  # icons in SVG: the applications' icons in the pill, our own scalable icon
  libqt6svg6
)
list(JOIN quorlfennet_runtime_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
