#pragma once
// The engine's 16-byte date record, as mementos and descriptor blocks carry it:
// a presence word (1: a date is present, 0: none), year, month, day, hour,
// minute and second, and a closing word 1.
//
//   0 present | 2 year | 4 month | 6 day | 8 hour | 10 minute | 12 second | 14 closing
#include <cstddef>
#include <cstdint>

struct _DATE_TIME {
  uint16_t date_valid;
  uint16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t time_valid;
};
static_assert(sizeof(_DATE_TIME) == 16);
static_assert(offsetof(_DATE_TIME, year) == 2);
static_assert(offsetof(_DATE_TIME, second) == 12);
static_assert(offsetof(_DATE_TIME, time_valid) == 14);
