# cmake -D MSI=Tavelin.msi -D MSIINFO=msiinfo -D MSIBUILD=msibuild -D FILE_VERSION=1.0.0.0
#   -P file_version_and_language.cmake
# wixl leaves the File table's Version empty, so Windows Installer would treat Tavelin.exe as an
# unversioned data file on upgrade and repair; it gets the version and language that its version
# resource has. wixl also writes 1033 into the summary whatever the product's language: the
# summary gets ProductLanguage, so that both say the same.
execute_process(COMMAND ${MSIINFO} export ${MSI} Property
  OUTPUT_VARIABLE properties COMMAND_ERROR_IS_FATAL ANY)
if(NOT properties MATCHES "\nProductLanguage\t([0-9]+)")
  message(FATAL_ERROR "${MSI}: no ProductLanguage")
endif()
set(language ${CMAKE_MATCH_1})
execute_process(COMMAND ${MSIBUILD} ${MSI}
  -q "UPDATE `File` SET `Version` = '${FILE_VERSION}', `Language` = '${language}'"
  COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND ${MSIINFO} suminfo ${MSI}
  OUTPUT_VARIABLE summary COMMAND_ERROR_IS_FATAL ANY)
# summary_field(VAR FIELD): the summary's FIELD (a template holds a ";", so no list).
function(summary_field var field)
  if(NOT summary MATCHES "(^|\n)${field}: ([^\n]*)")
    message(FATAL_ERROR "${MSI}: no ${field} in the summary")
  endif()
  set(${var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
summary_field(subject Subject)
summary_field(author Author)
summary_field(template Template)
summary_field(package_code "Revision number \\(UUID\\)")
string(REGEX REPLACE ";[0-9,]*$" ";${language}" template "${template}")
# -s NAME AUTHOR TEMPLATE PACKAGE-CODE rewrites the subject, author, template and package code,
# each kept as wixl made it but the template's language.
execute_process(COMMAND ${MSIBUILD} ${MSI} -s "${subject}" "${author}" "${template}"
  "${package_code}" COMMAND_ERROR_IS_FATAL ANY)
