#include "bbsgen.h"
int main() { return 1; }
