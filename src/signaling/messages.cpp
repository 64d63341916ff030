#include "signaling/messages.hpp"
// Implemented separately; this file is replaced by the full writers and readers.
