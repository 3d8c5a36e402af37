# Copies SRC to DST unless DST exists: the settings file beside the program keeps the
# language the user chose across rebuilds.
if(NOT EXISTS "${DST}")
  file(COPY_FILE "${SRC}" "${DST}")
endif()
