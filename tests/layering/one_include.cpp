// One header included, and nothing else: whether it builds is the check.
#include KARTOLIN_HEADER
