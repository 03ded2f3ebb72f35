// Stub: main and start-up.
#include "culler.h"
int main() { bye(0, "Normal exit -- no error."); }
