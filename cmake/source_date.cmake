# The time stamp of the release artifacts: SOURCE_DATE_EPOCH when the builder sets it, else the
# date of the newest entry of packaging/debian/changelog, as Debian's reproducible builds take
# it. Sets DIVCHECK_SOURCE_DATE_EPOCH (seconds since 1970, UTC).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(DIVCHECK_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
  return()
endif()

# The first trailer line: " -- Name <address>  Tue, 15 Dec 2026 09:00:00 +0000".
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog divcheck_trailer
     REGEX "^ -- " LIMIT_COUNT 1)
if(NOT divcheck_trailer MATCHES
   "  [A-Za-z]+, ([0-9]+) ([A-Za-z]+) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$")
  message(FATAL_ERROR "packaging/debian/changelog: no date in its newest entry's trailer line")
endif()
set(divcheck_day ${CMAKE_MATCH_1})
set(divcheck_year ${CMAKE_MATCH_3})
math(EXPR divcheck_seconds
     "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6} - (${CMAKE_MATCH_7}1) * (${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
set(divcheck_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND divcheck_months ${CMAKE_MATCH_2} divcheck_month)
if(divcheck_month EQUAL -1)
  message(FATAL_ERROR "packaging/debian/changelog: unknown month ${CMAKE_MATCH_2}")
endif()
# Days since 1970-01-01 of a date in the proleptic Gregorian calendar, counted from March so
# that the leap day ends the year.
math(EXPR divcheck_month "${divcheck_month} + 1")
if(divcheck_month LESS_EQUAL 2)
  math(EXPR divcheck_year "${divcheck_year} - 1")
  math(EXPR divcheck_month "${divcheck_month} + 9")
else()
  math(EXPR divcheck_month "${divcheck_month} - 3")
endif()
math(EXPR divcheck_era "${divcheck_year} / 400")
math(EXPR divcheck_year_of_era "${divcheck_year} - ${divcheck_era} * 400")
math(EXPR divcheck_day_of_year "(153 * ${divcheck_month} + 2) / 5 + ${divcheck_day} - 1")
math(EXPR divcheck_days
     "${divcheck_era} * 146097 + ${divcheck_year_of_era} * 365 + ${divcheck_year_of_era} / 4 - ${divcheck_year_of_era} / 100 + ${divcheck_day_of_year} - 719468")
math(EXPR DIVCHECK_SOURCE_DATE_EPOCH "${divcheck_days} * 86400 + ${divcheck_seconds}")
