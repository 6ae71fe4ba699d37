# Writes the settings program's desktop entry. PROGRAM holds the program's
# path, or INPUT names a file that holds it; OUTPUT is the entry's file.
if(NOT DEFINED PROGRAM)
  file(READ "${INPUT}" PROGRAM)
endif()
string(STRIP "${PROGRAM}" path)
# Inside the quotes of an Exec argument: \ " ` $ take a backslash.
string(REPLACE "\\" "\\\\" quoted "${path}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
# The string value then doubles every backslash once more; a per-cent sign
# is a field code unless doubled.
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
file(WRITE "${OUTPUT}" "[Desktop Entry]
Type=Application
Name=Brasmore Quellin 3D Screensaver
Comment=Settings of the fireplace screensaver
Exec=\"${quoted}\" /c
Icon=brasmore-quellin-3d
Terminal=false
Categories=Settings;DesktopSettings;
")
