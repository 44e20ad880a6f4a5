/*
 * Takes the key's initial value from a macro at compile time.
 */
#include "app/window/PublisherKey.h"

std::string PublisherKey = KALMOOR_UPDATE_PUBLIC_KEY;
