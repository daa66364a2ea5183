# Run by `cmake --install` (and by cpack): installs the desktop entry with Exec naming the program
# where this install puts it, whatever prefix the install is given. The caller sets
# QUORLFENNET_DESKTOP_ENTRY_TEMPLATE, QUORLFENNET_DESKTOP_ENTRY_STAGING (a folder in the build
# folder), QUORLFENNET_INSTALL_BINDIR and QUORLFENNET_INSTALL_DATADIR.
set(bindir "${QUORLFENNET_INSTALL_BINDIR}")
cmake_path(ABSOLUTE_PATH bindir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
set(program "${bindir}/quorlfennet")

# Quoted as one argument, with ", `, $ and \ escaped inside the quotes and % doubled; then every
# backslash doubled once more for the key file's string escapes.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" QUORLFENNET_DESKTOP_EXEC "\"${quoted}\"")

# Staged apart for each destination, so that installs running side by side do not share the file.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
cmake_path(GET QUORLFENNET_DESKTOP_ENTRY_TEMPLATE STEM LAST_ONLY entry)
set(staged "${QUORLFENNET_DESKTOP_ENTRY_STAGING}/${destination}/${entry}")
configure_file("${QUORLFENNET_DESKTOP_ENTRY_TEMPLATE}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QUORLFENNET_INSTALL_DATADIR}/applications" TYPE FILE
     FILES "${staged}")
