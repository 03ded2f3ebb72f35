// Stub: shutdown.
#include "culler.h"
#include <cstdlib>
void bye(unsigned char ErrorNumber, const char*, ...) { std::exit(ErrorNumber); }
