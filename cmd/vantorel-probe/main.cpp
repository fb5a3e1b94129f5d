// vantorel-probe: console diagnostics for the Vantorel pad.
#include "run.h"

int main(int argc, char** argv) { return vantorel::probe::Main(argc, argv); }
