# Runs at install time, once the prefix is known (it may come from `cmake --install --prefix`):
# writes the menu entry with the installed program's absolute path, so that the entry starts
# Melkora whether or not the prefix's bin folder is on the desktop's PATH.
# Set before it runs: melkora_entry_template (the entry with @MELKORA_EXEC@ still in it),
# melkora_entry_staging (a file of the build tree), melkora_bindir and melkora_datadir (as
# GNUInstallDirs gives them, relative to the prefix or absolute).
set(program "${melkora_bindir}/melkora")
if(NOT IS_ABSOLUTE "${program}")
    set(program "${CMAKE_INSTALL_PREFIX}/${program}")
endif()

# The entry's command line quotes a path that holds a character it reserves, with a backslash
# before the four that stay special inside the quotes.
set(MELKORA_EXEC "${program}")
if(MELKORA_EXEC MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    string(REPLACE "\\" "\\\\" MELKORA_EXEC "${MELKORA_EXEC}")
    string(REPLACE "\"" "\\\"" MELKORA_EXEC "${MELKORA_EXEC}")
    string(REPLACE "`" "\\`" MELKORA_EXEC "${MELKORA_EXEC}")
    string(REPLACE "$" "\\$" MELKORA_EXEC "${MELKORA_EXEC}")
    set(MELKORA_EXEC "\"${MELKORA_EXEC}\"")
endif()
string(REPLACE "%" "%%" MELKORA_EXEC "${MELKORA_EXEC}")
# The value is itself a string of the entry, whose backslashes are escaped once more.
string(REPLACE "\\" "\\\\" MELKORA_EXEC "${MELKORA_EXEC}")

configure_file("${melkora_entry_template}" "${melkora_entry_staging}" @ONLY)
set(applications "${melkora_datadir}/applications")
if(NOT IS_ABSOLUTE "${applications}")
    set(applications "${CMAKE_INSTALL_PREFIX}/${applications}")
endif()
file(INSTALL "${melkora_entry_staging}" DESTINATION "${applications}")
