/*
 * Raises the single failure for a text that would pass its bound.
 */
#include "platform/TooLong.h"

#include <stdexcept>

void ThrowTooLong()
{
    throw std::length_error("The text is too long");
}
