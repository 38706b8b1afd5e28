cmake_policy(VERSION 3.22)
# Checks that PROGRAM is a 32-bit Windows console program for Windows Vista
# or later that needs no DLL but those that every Windows has, takes
# Windows' address randomisation and no-execute data, says its version
# VERSION and its copyright in a version resource (COPYRIGHT, as it must
# read there), carries a manifest that asks for no elevation and names the
# Windows versions it was written for, and carries no debug sections.
execute_process(COMMAND ${OBJDUMP} -p -h ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read ${PROGRAM}")
endif()
if(NOT headers MATCHES "file format pei-i386")
  message(FATAL_ERROR "${PROGRAM} is not a 32-bit Windows program")
endif()
if(NOT headers MATCHES "Subsystem[ \t]+[0-9a-f]+[ \t]+\\(Windows CUI\\)")
  message(FATAL_ERROR "${PROGRAM} is not a console program")
endif()
# Windows Vista (6.0) is the oldest that has the functions it imports; an
# older one must refuse to start it.
foreach(field OSystemVersion SubsystemVersion)
  if(NOT headers MATCHES "\nMajor${field}[ \t]+6\n" OR NOT headers MATCHES "\nMinor${field}[ \t]+0\n")
    string(REGEX MATCH "\nMajor${field}[ \t]+[0-9]+" found "${headers}")
    string(STRIP "${found}" found)
    message(FATAL_ERROR "${PROGRAM} does not ask for Windows 6.0 (${found}), though it needs Windows Vista")
  endif()
endforeach()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
set(windows_own kernel32.dll msvcrt.dll user32.dll advapi32.dll)
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST windows_own)
    message(FATAL_ERROR "${PROGRAM} needs ${dll}, which Windows does not have")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
foreach(characteristic DYNAMIC_BASE NX_COMPAT)
  if(NOT headers MATCHES "\n[ \t]+${characteristic}\n")
    message(FATAL_ERROR "${PROGRAM} lacks ${characteristic}")
  endif()
endforeach()

string(REGEX MATCHALL "\n +[0-9]+ \\.debug[^ ]*" debug "${headers}")
if(debug)
  string(REGEX REPLACE "\n +[0-9]+ " "" debug "${debug}")
  message(FATAL_ERROR "${PROGRAM} carries debug sections: ${debug}")
endif()

# The resource directory's types: 0x10 is a version, 0x18 a manifest, each
# with the ID 1 that Windows looks for.
foreach(type 10 18)
  if(NOT headers MATCHES "Entry: ID: 0x0000${type}, Value: [^\n]+\n[^\n]+\n[0-9a-f]+ +Entry: ID: 0x000001,")
    message(FATAL_ERROR "${PROGRAM} has no resource of type 0x${type} with ID 1")
  endif()
endforeach()

# The version resource's fixed part: its signature, its own version, then
# the file's version as two words of major, minor and patch, tweak.
file(READ ${PROGRAM} bytes HEX)
string(REPLACE "." ";" parts "${VERSION}.0.0.0")
set(expected "bd04effe00000100")
foreach(index 1 0 3 2)
  list(GET parts ${index} part)
  math(EXPR part "${part}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" part "${part}")
  string(LENGTH "${part}" length)
  math(EXPR padding "4 - ${length}")
  string(REPEAT 0 ${padding} zeros)
  set(part "${zeros}${part}")
  # Little-endian: the low byte first.
  string(SUBSTRING ${part} 2 2 low)
  string(SUBSTRING ${part} 0 2 high)
  string(APPEND expected "${low}${high}")
endforeach()
string(FIND "${bytes}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PROGRAM}'s version resource does not give the file version ${VERSION}")
endif()

# The version resource's texts, in UTF-16: each key, its end, padding to
# four bytes, then its value and its end.
function(utf16 text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()
foreach(entry "FileVersion=${VERSION}" "ProductVersion=${VERSION}" "LegalCopyright=${COPYRIGHT}")
  string(REGEX REPLACE "=.*" "" key "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" value "${entry}")
  utf16("${key}" key_hex)
  utf16("${value}" value_hex)
  if(NOT bytes MATCHES "${key_hex}0000(0000)?${value_hex}0000")
    message(FATAL_ERROR "${PROGRAM}'s version resource does not say ${key} ${value}")
  endif()
endforeach()

file(STRINGS ${PROGRAM} manifest REGEX "requestedExecutionLevel level=\"asInvoker\"|supportedOS Id=")
if(NOT manifest MATCHES "asInvoker")
  message(FATAL_ERROR "${PROGRAM}'s manifest does not ask to run as its invoker")
endif()
# Windows 10 and 11 share one ID.
if(NOT manifest MATCHES "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a")
  message(FATAL_ERROR "${PROGRAM}'s manifest does not name Windows 10")
endif()
