#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace ferrowave::testing
{

/** A locale whose decimal separator is a comma: on Linux scripts/setup.sh generates it; Windows
    names its locales after the language and country (and has German on every installation). */
#ifdef _WIN32
inline constexpr const char* commaDecimalLocale = "German_Germany.1252";
#else
inline constexpr const char* commaDecimalLocale = "de_DE.UTF-8";
#endif

/** Switches the whole process to another C locale for the life of the object, as a host built
    on Qt or GTK does at start-up, and back. */
class ScopedProcessLocale
{
public:
    explicit ScopedProcessLocale (const char* name)
    {
        previous = std::setlocale (LC_ALL, nullptr);
        switched = std::setlocale (LC_ALL, name) != nullptr;
        EXPECT_TRUE (switched) << "the locale " << name << " is missing: run scripts/setup.sh";
        if (switched && std::string (name) == commaDecimalLocale)
        {
            EXPECT_STREQ (std::localeconv()->decimal_point, ",") << name << " should write 0,5";
        }
    }

    ~ScopedProcessLocale() { std::setlocale (LC_ALL, previous.c_str()); }

    bool isActive() const noexcept { return switched; }

    ScopedProcessLocale (const ScopedProcessLocale&) = delete;
    ScopedProcessLocale& operator= (const ScopedProcessLocale&) = delete;

private:
    std::string previous;
    bool switched = false;
};

} // namespace ferrowave::testing
